// The HTTP/1.x server: serves every connection concurrently and hands each
// complete request to a Handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/result.h"

namespace quorvin::http {

// Error message of a shutdown whose deadline passed with requests running.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

// Limits a server puts on what its clients send. Zero durations mean no limit.
struct ServerOptions {
  // Longest time from the start of a request to the end of its header.
  std::chrono::milliseconds header_timeout{0};
  // Longest pause between two pieces of a request body.
  std::chrono::milliseconds body_timeout{0};
  // Longest wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{0};
  // Largest body accepted for a method and (still escaped) path; unset
  // means kDefaultBodyLimit for every route. Larger bodies get 413.
  std::function<uint64_t(std::string_view method, std::string_view raw_path)> body_limit;
  // Bodies that may exceed this many bytes count as large...
  uint64_t large_body_bytes = 64 << 10;
  // ...and at most this many of them are received and handled at once;
  // others wait, unread, for a turn. Zero means no cap.
  size_t large_body_slots = 2;
  // Tried first, on the I/O thread, for every request without a large
  // body: what it answers needs no hand-off to a worker thread. Empty: every
  // request goes to the handler.
  QuickHandler quick;
};

// Body limit of every route when ServerOptions::body_limit is unset.
inline constexpr uint64_t kDefaultBodyLimit = 64ull << 20;

// A plain-HTTP server on one listen address. Listen, then Serve on a thread
// of its own; Shutdown from any other thread.
class Server {
 public:
  Server(std::string listen_addr, Handler handler, ServerOptions options = {});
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
  // Closes the listener at once, closes idle connections and those whose
  // request has not fully arrived, lets running requests finish and waits
  // for them up to the timeout. Fails with
  // kDeadlineExceeded when requests are still running then.
  Status Shutdown(std::chrono::milliseconds timeout);

  // Opaque state, shared with the connections it serves.
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvin::http
