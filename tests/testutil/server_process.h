// Runs the real server binary for end-to-end tests: a free loopback port,
// temporary data and cache directories, the project root as working
// directory (so templates/ and static/ resolve), output captured to files.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testutil/http_client.h"
#include "testutil/temp_dir.h"

namespace quorvin::testutil {

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// One running server process; stopped (SIGKILL) when destroyed if still alive.
class ServerProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing) the defaults
    std::vector<std::string> args;           // command-line arguments
    bool wait_ready = true;                  // wait until the port accepts
    std::string data_dir;                    // empty: a fresh temporary one
    std::string workdir;                     // empty: the project root
    // Open-files limit (soft, hard) of the process; 0: inherited.
    unsigned long nofile_soft = 0, nofile_hard = 0;
  };

  explicit ServerProcess(Options opts);
  ServerProcess() : ServerProcess(Options{}) {}
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "127.0.0.1:port" the server listens on.
  const std::string& addr() const { return addr_; }
  // The data directory given to the server.
  const std::string& data_dir() const { return data_dir_; }
  // The server's process id.
  pid_t pid() const { return pid_; }
  // True once the port accepted a connection.
  bool ready() const { return ready_; }

  // One request on a new connection.
  HttpResponse Fetch(const std::string& method, const std::string& target, const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  // Sends a signal to the process.
  void Signal(int sig) const;
  // Waits up to timeout_ms for the process to end; its exit status, or
  // nullopt when it is still running (or died from a signal: -signo).
  std::optional<int> Wait(int timeout_ms);
  // What the process wrote to standard error / output so far.
  std::string Stderr() const;
  std::string Stdout() const;

 private:
  std::unique_ptr<TempDir> tmp_;
  std::string addr_;
  std::string data_dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::optional<int> status_;
};

// Runs the binary to completion with the given arguments and environment
// (no server expected); returns exit status and standard error.
struct RunResult {
  int status = -1;
  std::string err;
  std::string out;
};
RunResult RunBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    int timeout_ms = 10000);

}  // namespace quorvin::testutil
