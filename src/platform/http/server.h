// The HTTP/1.x server: serves every connection concurrently and hands each
// complete request to a Handler.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::http {

// Error message of a shutdown whose deadline passed with requests running.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

// A plain-HTTP server on one listen address. Listen, then Serve on a thread
// of its own; Shutdown from any other thread.
class Server {
 public:
  Server(std::string listen_addr, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves the address and opens the listener ("host:port"; an empty host
  // means all interfaces). Fails like "listen tcp 0.0.0.0:80: Permission denied".
  Status Listen();
  // The bound address as "ip:port" once listening (useful with port 0).
  std::string Address() const;
  // Serves until Shutdown has finished; returns success after an orderly stop.
  Status Serve();
  // Listen, then Serve.
  Status ListenAndServe();
  // Closes the listener at once, closes idle connections, lets running
  // requests finish and waits for them up to the timeout. Fails with
  // kDeadlineExceeded when requests are still running then.
  Status Shutdown(std::chrono::milliseconds timeout);

  // Opaque state, shared with the connections it serves.
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvin::http
