// A long-lived answer that is written piece by piece after its handler has
// returned (server-sent events and the like). The handler asks for one in
// its Response; the server calls on_open once the header is on the wire and
// from then on anyone may Send to it from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::http {

class Session;

// How the server keeps an open stream.
struct StreamOptions {
  // Bytes queued and not yet written beyond which the reader counts as
  // stalled and the stream is dropped.
  size_t max_buffered = 64 << 10;
  // Written whenever the stream has been open this long since the last
  // heartbeat (zero: never), so that proxies keep an idle stream open.
  std::chrono::milliseconds heartbeat_every{0};
  std::string heartbeat;
};

// The writing end of one open stream. Thread-safe; holding one keeps no
// connection alive: once the stream has ended, Send just returns false.
class Stream {
 public:
  explicit Stream(size_t max_buffered) : max_buffered_(max_buffered) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Queues bytes for the client. False when the stream has ended or is
  // ending; a send that would take the queue past its bound drops the
  // stream instead (and returns false).
  bool Send(std::string_view bytes);
  // Ends the stream once what is queued has been written.
  void Close();
  // False once the stream is ending or has ended.
  bool Open() const;
  // Runs fn once, on a server thread, when the stream has ended for any
  // reason (closed, dropped, client gone, server shutdown); at once when it
  // already has. fn must not block.
  void OnEnd(std::function<void()> fn);

 private:
  friend class Session;
  // What the server takes out to write.
  struct Batch {
    std::string bytes;
    bool close = false;  // close after writing bytes
    bool drop = false;   // close now, dropping what is queued
  };
  // Connects the stream to its writer; wake is called (without the lock
  // held) whenever there is something new to take.
  void Attach(std::function<void()> wake);
  Batch Take();
  // Marks the stream ended and runs the end callbacks.
  void Ended();

  mutable std::mutex mu_;
  size_t max_buffered_;
  std::string queued_;
  std::function<void()> wake_;
  bool wake_pending_ = false;
  bool closing_ = false;
  bool dropped_ = false;
  bool ended_ = false;
  std::vector<std::function<void()>> on_end_;
};

// Called with the stream once it is open.
using StreamOpener = std::function<void(std::shared_ptr<Stream>)>;

}  // namespace quorvin::http
