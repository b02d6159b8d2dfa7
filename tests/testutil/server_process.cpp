/*
 * Runs the server binary as a child process with a filtered environment, output captured to files
 * and optional open-file limits, and tracks it until it exits or its owner is destroyed.
 * ServerProcess picks a loopback port, points data and cache into its TempDir, forks through
 * Spawn, then polls with Connect until the port accepts or the child exits. The cached exit status
 * status_ is shared by Signal, Wait and the destructor, so a reaped pid is not signalled or waited
 * on again. RunBinary uses the same Spawn and WaitPid for one-shot runs.
 */
#include "testutil/server_process.h"

#include "testutil/paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>


// The parent's environment, copied as the base of the child's.
extern char** environ;

namespace quorvin::testutil {

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts the binary with args and env; stdout/stderr go to the given files.
pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& out_path, const std::string& err_path, const std::string& workdir = "",
            rlim_t nofile_soft = 0, rlim_t nofile_hard = 0) {
  // Built before fork: inherited variables minus QUORVIN_ and SMTP_ ones, then the test's entries
  // overriding by key.
  std::map<std::string, std::string> full;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    std::string k = kv.substr(0, eq);
    // The server must see only what the test gives it.
    if (k.starts_with("QUORVIN_") || k.starts_with("SMTP_")) continue;
    full[k] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) full[k] = v;
  pid_t pid = fork();
  // The parent gets the child's pid back; a failed fork returns -1, which the pid_ > 0 guards
  // elsewhere skip.
  if (pid != 0) return pid;
  // A test binary that dies (a failed assertion with threads still running
  // aborts it) takes its servers along instead of leaving them running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // O_TRUNC makes Stdout and Stderr show only this run.
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  // The limit is set only when a hard limit is given; exit code 126 tells a refused limit apart
  // from 127 for a failed chdir or exec.
  if (nofile_hard > 0) {
    rlimit lim{nofile_soft, nofile_hard};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
  }
  if (chdir(workdir.empty() ? SourceDir() : workdir.c_str()) != 0) _exit(127);
  std::vector<std::string> envs;
  for (auto& [k, v] : full) envs.push_back(k + "=" + v);
  // execve takes char*, hence the casts; the strings live in args and envs, which outlast the
  // call.
  std::vector<char*> argv{const_cast<char*>(ServerBinary())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve returns only on failure; _exit then ends the child without running the parent's atexit
  // handlers.
  execve(ServerBinary(), argv.data(), envp.data());
  _exit(127);
}

// Polls every 10 ms; a signal death gives its negated number, so SIGKILL gives -9. A timeout of 0
// checks once without sleeping.
std::optional<int> WaitPid(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Port 0 makes the kernel choose a free port, read back with getsockname; once the socket closes,
// another process may take it before the server binds.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

ServerProcess::ServerProcess(Options opts) : tmp_(std::make_unique<TempDir>()) {
  addr_ = "127.0.0.1:" + std::to_string(FreePort());
  data_dir_ = opts.data_dir.empty() ? tmp_->Join("data") : opts.data_dir;
  std::map<std::string, std::string> env = {
      {"QUORVIN_LISTEN", addr_},
      {"QUORVIN_DATA_DIR", data_dir_},
      {"QUORVIN_CACHE_DIR", tmp_->Join("cache")},
      {"QUORVIN_NO_RATE_LIMIT", "1"},
  };
  // Options env replaces the defaults above key by key.
  for (auto& [k, v] : opts.env) env[k] = v;
  pid_ = Spawn(opts.args, env, tmp_->Join("stdout"), tmp_->Join("stderr"), opts.workdir, opts.nofile_soft,
               opts.nofile_hard);
  if (!opts.wait_ready) return;
  // For up to 20 s, a successful connect marks the server ready; if the child exits first, its
  // status is stored and ready_ stays false.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = Connect(addr_);
    if (fd >= 0) {
      ::close(fd);
      ready_ = true;
      return;
    }
    // A timeout of 0 only checks whether the child has already exited.
    if (auto st = WaitPid(pid_, 0)) {
      status_ = st;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() {
  // Only a child not yet reaped is killed, then reaped within 5 s; tmp_ is destroyed after this
  // body, so the directory goes only once the process is dead.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitPid(pid_, 5000);
  }
}

HttpResponse ServerProcess::Fetch(const std::string& method, const std::string& target, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers) const {
  return testutil::Fetch(addr_, method, target, body, headers);
}

void ServerProcess::Signal(int sig) const {
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> ServerProcess::Wait(int timeout_ms) {
  // Once status_ is set, later calls return it without calling waitpid again.
  if (!status_) status_ = WaitPid(pid_, timeout_ms);
  return status_;
}

std::string ServerProcess::Stderr() const { return ReadFile(tmp_->Join("stderr")); }
std::string ServerProcess::Stdout() const { return ReadFile(tmp_->Join("stdout")); }

RunResult RunBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    int timeout_ms) {
  TempDir tmp;
  pid_t pid = Spawn(args, env, tmp.Join("out"), tmp.Join("err"));
  RunResult r;
  // On timeout the child is killed and reaped, and status becomes -1.
  auto st = WaitPid(pid, timeout_ms);
  if (!st) {
    ::kill(pid, SIGKILL);
    WaitPid(pid, 5000);
  }
  r.status = st.value_or(-1);
  // Read after exit; the temporary directory is removed when the function returns.
  r.err = ReadFile(tmp.Join("err"));
  r.out = ReadFile(tmp.Join("out"));
  return r;
}

}  // namespace quorvin::testutil
