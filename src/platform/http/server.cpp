// Connection model
// ----------------
// All socket I/O is asynchronous on a few event loops (io_contexts), one
// per I/O thread, so an idle keep-alive connection costs a socket and a
// small buffer, never a thread. Each connection is a Session that loops:
// read one request (header, then "100 Continue" when asked, then the body)
// -> answer it -> write the answer -> read the next request. Pipelined
// requests wait in the session's read buffer and are served in order. The
// quick handler (ServerOptions::quick) may answer at once on the I/O thread,
// from memory; every other request runs on the WorkerPool, because handlers
// may block (a database may wait seconds on a lock), so a slow handler
// delays only its own connection. Every operation of a session runs on its
// strand.
//
// Reading is done here rather than by Beast's read algorithms: raw bytes
// go into the session's buffer and are fed to the parser, so that a parser
// failure (an oversized field throws) stays inside this session, and so that
// every phase can run under its own timer (ServerOptions): the wait for the
// next request, the header, every pause in the body. The body limit depends
// on the route and is checked once the header is known. Bodies that may be
// large need one of a few slots, held until the handler is done, so the
// memory that big requests take at once is bounded; a request without a
// slot waits unread.
//
// Nothing a client sends may end the process: a failure inside a session
// closes that connection, and an exception that still escapes a completion
// handler is caught around the io_context's run loop and logged.
//
// A handler may answer with a stream (Response::stream): the header goes out
// without a length, and the session then writes whatever the Stream handle
// is sent, from any thread, through a bounded queue; a reader too slow to
// keep the queue under its bound is dropped. An open stream holds no thread:
// it waits on the socket (to notice the client leaving) and on its
// heartbeat timer. Shutdown closes streams at once, like idle connections.
//
// Shutdown closes the acceptor, closes sessions that wait for a request or
// are still receiving one (it has not started to run), and marks the others
// to close after their current answer; it then waits until every session
// has ended or the deadline passes.

#include "platform/http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/stream.h"
#include "platform/http/url.h"
#include "platform/http/worker_pool.h"
#include "platform/log.h"
#include "platform/metrics/counters.h"

namespace quorvin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint32_t kMaxHeaderBytes = 1u << 20;    // header block up to 1 MiB
constexpr size_t kMaxHandlerThreads = 4096;
constexpr size_t kReadChunk = 16 << 10;           // bytes asked of one socket read
// Reading on after an early error answer (see Session::Linger).
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr uint64_t kLingerBytes = 64ull << 20;
// Pauses of the accept loop while descriptors are exhausted.
constexpr auto kAcceptPauseMin = std::chrono::milliseconds(10);
constexpr auto kAcceptPauseMax = std::chrono::seconds(1);

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) host = asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    else host = "[" + host + "]";
  }
  return host + ":" + std::to_string(ep.port());
}

bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

// A guess of the content type of an answer whose handler set none.
std::string SniffContentType(std::string_view body) {
  size_t i = body.find_first_not_of(" \t\r\n");
  if (i != std::string_view::npos && body[i] == '<') return "text/html; charset=utf-8";
  return "text/plain; charset=utf-8";
}

// Turns a handler's response into the bytes on the wire. A stream's header
// has no length: its body runs until the connection closes.
std::string Serialize(const Request& req, Response& res, bool keep_alive, bool stream = false) {
  if (stream) keep_alive = false;
  std::string out = req.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(res.status);
  out += ' ';
  out += StatusText(res.status);
  out += "\r\n";
  bool body_ok = BodyAllowed(res.status);
  if (!body_ok) res.body.clear();
  if (body_ok && !res.headers.Has("Content-Type") && !res.body.empty())
    res.headers.Set("Content-Type", SniffContentType(res.body));
  res.headers.Del("Content-Length");
  res.headers.Del("Transfer-Encoding");
  res.headers.Del("Connection");
  if (!res.headers.Has("Date")) res.headers.Set("Date", HttpDate());
  for (const auto& [name, value] : res.headers.entries()) {
    out += name;
    out += ": ";
    for (char c : value) out.push_back((c == '\r' || c == '\n') ? ' ' : c);
    out += "\r\n";
  }
  if (body_ok && !stream) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  else if (req.version < 11) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (req.method != "HEAD" && !stream) out += res.body;
  return out;
}

// The path of a request target, still escaped (absolute-form targets
// "http://host/path" carry the authority first).
std::string_view RawPath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

// The decoded path, or nullopt when it does not decode or holds a control
// byte (a NUL would cut a file name short, a line break split a header).
std::optional<std::string> DecodedPath(std::string_view raw_path) {
  auto decoded = PercentDecode(raw_path, false);
  if (!decoded) return std::nullopt;
  for (unsigned char c : *decoded)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::move(*decoded);
}

// Builds our request record from the parsed message; nullopt when the target
// cannot be decoded.
std::optional<Request> MakeRequest(bhttp::request<bhttp::string_body>& msg, const std::string& remote) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.raw_path = std::string(RawPath(req.target));
  size_t q = req.target.find('?');
  if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
  auto decoded = DecodedPath(req.raw_path);
  if (!decoded) return std::nullopt;
  req.path = std::move(*decoded);
  req.version = static_cast<int>(msg.version());
  for (const auto& field : msg) req.headers.Add(std::string(field.name_string()), std::string(field.value()));
  req.host = req.headers.Get("Host");
  req.body = std::move(msg.body());
  req.remote_addr = remote;
  return req;
}

}  // namespace

class Session;

// A turn at receiving and handling a large body; given back when destroyed.
class BodySlot {
 public:
  explicit BodySlot(std::shared_ptr<Server::Impl> server) : server_(std::move(server)) {}
  ~BodySlot();
  BodySlot(const BodySlot&) = delete;
  BodySlot& operator=(const BodySlot&) = delete;

 private:
  std::shared_ptr<Server::Impl> server_;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  std::string addr;
  Handler handler;
  ServerOptions options;
  // One event loop per I/O thread, each run by that thread alone: a
  // connection stays on one loop, so its next step runs on the thread that
  // finished the last one instead of waking another. The first loop also
  // holds the listener.
  std::vector<std::unique_ptr<asio::io_context>> loops = MakeLoops();
  asio::io_context& ioc = *loops.front();
  size_t next_loop = 0;  // where the next connection goes; on accept_strand
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;  // while serving
  asio::strand<asio::io_context::executor_type> accept_strand{ioc.get_executor()};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_pause{accept_strand};
  std::chrono::milliseconds accept_delay{0};  // current pause; zero while accepting normally
  WorkerPool pool{kMaxHandlerThreads};

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_set<Session*> sessions;
  bool shutting_down = false;
  bool listening = false;

  std::mutex slot_mu;
  size_t slots_free = 0;
  // Sessions waiting for a slot; the queue keeps them alive (no I/O of
  // theirs is pending) until they get one or close.
  std::deque<std::shared_ptr<Session>> slot_waiters;

  static std::vector<std::unique_ptr<asio::io_context>> MakeLoops() {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  void StopLoops() {
    work.clear();
    for (auto& loop : loops) loop->stop();
  }
  void Accept();
  void OnAcceptError(const beast::error_code& ec);
  void Register(Session* s);
  void Unregister(Session* s);
  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
  // A slot when one is free; otherwise the session is queued and handed one
  // (through Session::OnSlot) when another is given back.
  std::shared_ptr<BodySlot> TakeSlot(const std::shared_ptr<Session>& s);
  void GiveBackSlot();
  // Takes a closing session out of the queue.
  void ForgetWaiter(const Session* s);
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Server::Impl> server, tcp::socket socket)
      : server_(std::move(server)),
        socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        timer_(strand_) {
    boost::system::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    remote_ = ec ? std::string("unknown:0") : FormatEndpoint(ep);
    server_->Register(this);
  }
  ~Session() {
    if (stream_) EndStream();
    server_->Unregister(this);
  }

  void Start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->ReadRequest(); });
  }

  // Called during shutdown: closes the connection unless a request is
  // running or its answer is being written.
  void CloseUnlessRunning() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->phase_ != Phase::kRunning && self->phase_ != Phase::kWriting) self->Close();
    });
  }

  // Hands over a body slot this session waited for.
  void OnSlot(std::shared_ptr<BodySlot> slot) {
    asio::post(strand_, [self = shared_from_this(), slot = std::move(slot)]() mutable {
      if (self->phase_ != Phase::kWaitSlot || !self->socket_.is_open()) return;  // the slot goes back
      self->slot_ = std::move(slot);
      self->ContinueBody();
    });
  }

 private:
  enum class Phase { kIdle, kHeader, kWaitSlot, kBody, kRunning, kWriting, kDraining, kStreaming, kClosed };

  // ---- timers ----

  void Arm(std::chrono::milliseconds limit) {
    ++timer_gen_;
    timer_.cancel();
    if (limit.count() <= 0) return;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), gen = timer_gen_](beast::error_code ec) {
      if (!ec && gen == self->timer_gen_) self->Close();
    });
  }
  void Disarm() { Arm(std::chrono::milliseconds(0)); }

  // Reads more bytes into buffer_, then calls next on the strand. End of
  // stream and errors close the connection.
  template <typename Next>
  void ReadSome(Next next) {
    // Like Beast's own reads: at least 512 bytes, the free capacity when
    // larger, at most kReadChunk; an idle connection keeps a small buffer.
    auto space = buffer_.prepare(beast::read_size(buffer_, kReadChunk));
    socket_.async_read_some(space, asio::bind_executor(strand_,
        [self = shared_from_this(), next = std::move(next)](beast::error_code ec, size_t n) mutable {
          if (ec) return self->Close();
          self->buffer_.commit(n);
          next();
        }));
  }

  // Feeds buffered bytes to the parser. Returns false when the connection
  // was answered or closed because of them.
  bool Feed() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::length_error&) {
        // A single header field too long for the field store.
        WriteRawAndClose(431);
        return false;
      } catch (const std::exception&) {
        WriteRawAndClose(400);
        return false;
      }
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        if (used == 0) break;
        continue;
      }
      if (ec) {
        FailRead(ec);
        return false;
      }
      if (!parser_->is_header_done() || phase_ == Phase::kHeader) break;
    }
    return true;
  }

  // ---- reading one request ----

  void ReadRequest() {
    if (server_->ShuttingDown()) return Close();
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // The route's limit is checked once the header is known. (An empty
    // optional is not "no limit" to this Beast version: every body would
    // exceed it.)
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    parser_->eager(false);
    if (buffer_.size() == 0 && served_ > 0) {
      phase_ = Phase::kIdle;
      Arm(server_->options.idle_timeout);
      socket_.async_wait(tcp::socket::wait_read, asio::bind_executor(strand_,
          [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Close();
            self->StartHeader();
          }));
      return;
    }
    StartHeader();
  }

  void StartHeader() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kHeader;
    Arm(server_->options.header_timeout);
    ParseHeader();
  }

  void ParseHeader() {
    if (!Feed()) return;
    if (parser_->is_header_done()) return OnHeader();
    ReadSome([this, self = shared_from_this()] { ParseHeader(); });
  }

  void OnHeader() {
    Disarm();
    auto& msg = parser_->get();
    if (msg.version() >= 11 && msg.find(bhttp::field::host) == msg.end()) return WriteRawAndClose(400);
    std::string_view raw_path = RawPath(std::string_view(msg.target().data(), msg.target().size()));
    if (!DecodedPath(raw_path)) return WriteRawAndClose(400);
    const auto& opts = server_->options;
    uint64_t limit = opts.body_limit ? opts.body_limit(std::string_view(msg.method_string().data(),
                                                                        msg.method_string().size()),
                                                       raw_path)
                                     : kDefaultBodyLimit;
    auto length = parser_->content_length();
    if (length && *length > limit) return WriteRawAndClose(413);
    parser_->body_limit(limit);
    if (parser_->is_done()) return Dispatch();
    bool large = limit > opts.large_body_bytes && (!length || *length > opts.large_body_bytes);
    if (large && opts.large_body_slots > 0) {
      slot_ = server_->TakeSlot(shared_from_this());
      if (!slot_) {
        phase_ = Phase::kWaitSlot;
        return;
      }
    }
    ContinueBody();
  }

  // Answers "100 Continue" when the client waits for it, then reads the body.
  void ContinueBody() {
    phase_ = Phase::kBody;
    auto& msg = parser_->get();
    auto expect = msg[bhttp::field::expect];
    if (msg.version() >= 11 && beast::iequals(expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Arm(server_->options.body_timeout);
      asio::async_write(socket_, asio::buffer(kContinue),
          asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Close();
            self->ParseBody();
          }));
      return;
    }
    ParseBody();
  }

  void ParseBody() {
    parser_->eager(true);
    if (!Feed()) return;
    if (parser_->is_done()) return Dispatch();
    Arm(server_->options.body_timeout);
    ReadSome([this, self = shared_from_this()] { ParseBody(); });
  }

  void FailRead(beast::error_code ec) {
    int status = ec == bhttp::error::body_limit ? 413
               : ec == bhttp::error::header_limit ? 431 : 400;
    WriteRawAndClose(status);
  }

  void WriteRawAndClose(int status) {
    Disarm();
    phase_ = Phase::kWriting;
    slot_.reset();
    Request req;
    req.method = "GET";
    Response res;
    PlainError(res, status, std::string(StatusText(status)));
    out_ = Serialize(req, res, false);
    asio::async_write(socket_, asio::buffer(out_),
        asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec) return self->Close();
          self->Linger();
        }));
  }

  // After an early answer the client may still be sending the request it
  // began: closing now would reset the connection and could destroy the
  // answer before the client reads it. So the sending side is closed, and
  // what still arrives is read and dropped, for a bounded time and amount.
  void Linger() {
    if (server_->ShuttingDown()) return Close();
    phase_ = Phase::kDraining;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    Arm(kLingerTime);
    Drain(0);
  }

  void Drain(uint64_t dropped) {
    if (dropped > kLingerBytes) return Close();
    auto space = buffer_.prepare(kReadChunk);
    socket_.async_read_some(space, asio::bind_executor(strand_,
        [self = shared_from_this(), dropped](beast::error_code ec, size_t n) {
          if (ec) return self->Close();
          self->Drain(dropped + n);
        }));
  }

  // ---- running the handler and answering ----

  void Dispatch() {
    Disarm();
    auto& msg = parser_->get();
    bool keep_alive = msg.keep_alive();
    auto req = MakeRequest(msg, remote_);
    parser_.reset();
    if (!req) return WriteRawAndClose(400);
    phase_ = Phase::kRunning;
    ++served_;
    if (!slot_ && AnswerQuickly(*req, keep_alive)) return;
    server_->pool.Post([self = shared_from_this(), req = std::move(*req), keep_alive,
                        slot = std::move(slot_)]() mutable {
      std::string out;
      bool keep = false;
      try {
        Response res;
        try {
          self->server_->handler(req, res);
        } catch (...) {
          res = Response{};
          PlainError(res, 500, "Internal Server Error");
        }
        keep = keep_alive && !self->server_->ShuttingDown();
        if (res.stream && res.status == 200 && req.method != "HEAD") {
          out = Serialize(req, res, false, true);
          asio::post(self->strand_, [self, out = std::move(out), open = std::move(res.stream),
                                     opts = std::move(res.stream_options)]() mutable {
            self->StartStream(std::move(out), std::move(open), std::move(opts));
          });
          return;
        }
        out = Serialize(req, res, keep);
      } catch (...) {
        // Not even an error answer could be made: close the connection.
        asio::post(self->strand_, [self] { self->Close(); });
        return;
      }
      // The body and its slot go before the answer is written. After a
      // large body, the heap's free memory goes back to the system, so a
      // burst of big requests does not leave the process at its peak size.
      req = Request{};
      if (slot) {
        slot.reset();
        malloc_trim(0);
      }
      asio::post(self->strand_, [self, out = std::move(out), keep]() mutable {
        self->WriteResponse(std::move(out), keep);
      });
    });
  }

  // Answers on this thread when the quick handler can; false sends the
  // request on to the worker pool.
  bool AnswerQuickly(const Request& req, bool keep_alive) {
    const QuickHandler& quick = server_->options.quick;
    if (!quick) return false;
    keep_alive = keep_alive && !server_->ShuttingDown();
    std::string out;
    try {
      Response res;
      if (!quick(req, res)) return false;
      out = Serialize(req, res, keep_alive);
    } catch (...) {
      return false;  // the worker's handler tries again and answers
    }
    WriteResponse(std::move(out), keep_alive);
    return true;
  }

  void WriteResponse(std::string out, bool keep_alive) {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kWriting;
    out_ = std::move(out);
    asio::async_write(socket_, asio::buffer(out_),
        asio::bind_executor(strand_, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
          self->out_.clear();
          self->out_.shrink_to_fit();
          if (ec || !keep_alive) return self->Close();
          self->ReadRequest();
        }));
  }

  // ---- streamed answers ----

  // Writes the stream's header, then whatever the stream is sent, until it
  // ends. Meanwhile the connection is watched for the client going away
  // and, when asked, a heartbeat is sent.
  void StartStream(std::string header, StreamOpener open, StreamOptions opts) {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kStreaming;
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_opts_ = std::move(opts);
    stream_ = std::make_shared<Stream>(stream_opts_.max_buffered);
    metrics::Add(metrics::Counter::kOpenStreams, 1);
    std::weak_ptr<Session> weak = weak_from_this();
    stream_->Attach([weak] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->FlushStream(); });
    });
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    WriteStream(std::move(header), false);
    WatchClient();
    ArmHeartbeat();
    try {
      open(stream_);
    } catch (...) {
      Close();
    }
  }

  void FlushStream() {
    if (phase_ != Phase::kStreaming || stream_writing_ || !stream_) return;
    Stream::Batch batch = stream_->Take();
    if (batch.drop) return Close();
    if (batch.bytes.empty()) {
      if (batch.close) Close();
      return;
    }
    WriteStream(std::move(batch.bytes), batch.close);
  }

  void WriteStream(std::string bytes, bool close_after) {
    stream_writing_ = true;
    out_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(out_),
        asio::bind_executor(strand_, [self = shared_from_this(), close_after](beast::error_code ec, size_t) {
          self->stream_writing_ = false;
          self->out_.clear();
          self->out_.shrink_to_fit();
          if (ec || close_after) return self->Close();
          self->FlushStream();
        }));
  }

  // The client sends nothing on a stream; readable means it went away
  // (or sent bytes, which are dropped).
  void WatchClient() {
    socket_.async_wait(tcp::socket::wait_read, asio::bind_executor(strand_,
        [self = shared_from_this()](beast::error_code ec) {
          if (self->phase_ != Phase::kStreaming) return;
          if (ec) return self->Close();
          char scratch[256];
          size_t n = self->socket_.read_some(asio::buffer(scratch), ec);
          if (ec == asio::error::would_block || ec == asio::error::try_again) return self->WatchClient();
          if (ec || n == 0) return self->Close();
          self->WatchClient();
        }));
  }

  void ArmHeartbeat() {
    if (stream_opts_.heartbeat_every.count() <= 0) return;
    ++timer_gen_;
    timer_.expires_after(stream_opts_.heartbeat_every);
    timer_.async_wait([self = shared_from_this(), gen = timer_gen_](beast::error_code ec) {
      if (ec || gen != self->timer_gen_ || self->phase_ != Phase::kStreaming) return;
      self->stream_->Send(self->stream_opts_.heartbeat);
      self->ArmHeartbeat();
    });
  }

  void EndStream() {
    auto stream = std::move(stream_);
    stream_.reset();
    metrics::Add(metrics::Counter::kOpenStreams, -1);
    stream->Ended();
  }

  void Close() {
    if (stream_) EndStream();
    if (phase_ == Phase::kWaitSlot) server_->ForgetWaiter(this);
    phase_ = Phase::kClosed;
    ++timer_gen_;
    timer_.cancel();
    slot_.reset();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<Server::Impl> server_;
  tcp::socket socket_;
  asio::strand<tcp::socket::executor_type> strand_;
  asio::steady_timer timer_;
  uint64_t timer_gen_ = 0;  // a timer that fires for an older phase does nothing
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<BodySlot> slot_;
  std::string out_;
  std::shared_ptr<Stream> stream_;  // while streaming
  StreamOptions stream_opts_;
  bool stream_writing_ = false;
  std::string remote_;
  Phase phase_ = Phase::kHeader;
  uint64_t served_ = 0;  // requests answered on this connection
};

BodySlot::~BodySlot() { server_->GiveBackSlot(); }

std::shared_ptr<BodySlot> Server::Impl::TakeSlot(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard lock(slot_mu);
    if (slots_free == 0) {
      slot_waiters.push_back(s);
      return nullptr;
    }
    --slots_free;
  }
  return std::make_shared<BodySlot>(shared_from_this());
}

// Passes the slot to the first waiting session that still exists, or frees
// it. The hand-over happens outside the lock: a slot that the session no
// longer wants comes straight back here.
void Server::Impl::GiveBackSlot() {
  for (;;) {
    std::shared_ptr<Session> next;
    {
      std::lock_guard lock(slot_mu);
      if (slot_waiters.empty()) {
        ++slots_free;
        return;
      }
      next = std::move(slot_waiters.front());
      slot_waiters.pop_front();
    }
    if (next) return next->OnSlot(std::make_shared<BodySlot>(shared_from_this()));
  }
}

void Server::Impl::ForgetWaiter(const Session* s) {
  std::lock_guard lock(slot_mu);
  std::erase_if(slot_waiters, [s](const std::shared_ptr<Session>& w) { return w.get() == s; });
}

void Server::Impl::Register(Session* s) {
  std::lock_guard lock(mu);
  sessions.insert(s);
  metrics::Add(metrics::Counter::kOpenConnections, 1);
}

void Server::Impl::Unregister(Session* s) {
  std::lock_guard lock(mu);
  sessions.erase(s);
  metrics::Add(metrics::Counter::kOpenConnections, -1);
  cv.notify_all();
}

void Server::Impl::Accept() {
  asio::io_context& loop = *loops[next_loop++ % loops.size()];
  acceptor.async_accept(asio::make_strand(loop), asio::bind_executor(accept_strand,
      [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (!self->acceptor.is_open() || self->ShuttingDown()) return;
    if (ec) return self->OnAcceptError(ec);
    if (self->accept_delay.count() > 0) {
      self->accept_delay = std::chrono::milliseconds(0);
      log::Print("http: accepting connections again");
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(self, std::move(socket))->Start();
    self->Accept();
  }));
}

// Out of descriptors (or kernel memory), accepting again at once would fail
// again at once: pause, longer each time, and log only the first failure.
void Server::Impl::OnAcceptError(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  bool exhausted = ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
                   ec == errc::no_buffer_space || ec == errc::not_enough_memory;
  if (!exhausted) return Accept();
  if (accept_delay.count() == 0) {
    log::Print("http: accept: " + ec.message() + "; pausing new connections");
    accept_delay = kAcceptPauseMin;
  } else {
    accept_delay = std::min<std::chrono::milliseconds>(accept_delay * 2, kAcceptPauseMax);
  }
  accept_pause.expires_after(accept_delay);
  accept_pause.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
    if (wait_ec || !self->acceptor.is_open() || self->ShuttingDown()) return;
    self->Accept();
  });
}

Server::Server(std::string listen_addr, Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->addr = std::move(listen_addr);
  impl_->handler = std::move(handler);
  impl_->slots_free = options.large_body_slots;
  impl_->options = std::move(options);
}

Server::~Server() {
  impl_->StopLoops();
}

Status Server::Listen() {
  const std::string& addr = impl_->addr;
  auto fail = [&](const std::string& what) { return Fail("listen tcp " + addr + ": " + what); };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  boost::system::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return fail("lookup " + host + ": " + ec.message());
  if (results.empty()) return fail("lookup " + host + ": no such host");
  tcp::endpoint ep = results.begin()->endpoint();
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("socket: " + ec.message());
  acc.bind(ep, ec);
  if (ec) {
    boost::system::error_code ignored;
    acc.close(ignored);
    return fail("bind: " + ec.message());
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + ec.message());
  impl_->listening = true;
  return {};
}

std::string Server::Address() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? std::string() : FormatEndpoint(ep);
}

Status Server::Serve() {
  if (!impl_->listening) return Fail("http: server is not listening");
  for (auto& loop : impl_->loops) impl_->work.push_back(asio::make_work_guard(*loop));
  impl_->Accept();
  // The last guard: whatever escapes a completion handler has already
  // dropped its connection; the thread logs it and goes on serving.
  auto run = [impl = impl_](asio::io_context* loop) {
    for (;;) {
      try {
        loop->run();
        return;
      } catch (const std::exception& e) {
        log::Print(std::string("http: connection failed: ") + e.what());
      } catch (...) {
        log::Print("http: connection failed");
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl_->loops.size(); ++i) threads.emplace_back(run, impl_->loops[i].get());
  run(&impl_->ioc);
  for (auto& t : threads) t.join();
  return {};
}

Status Server::ListenAndServe() {
  if (auto s = Listen(); !s) return Fail(s.error());
  return Serve();
}

Status Server::Shutdown(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutting_down = true;
  }
  asio::post(impl_->accept_strand, [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_pause.cancel();
  });
  // Sessions without a running request close now; busy ones close after
  // their answer. A session that turns idle later closes itself because
  // shutting_down is set.
  {
    std::lock_guard lock(impl_->mu);
    for (Session* s : impl_->sessions) {
      try {
        live.push_back(s->shared_from_this());
      } catch (const std::bad_weak_ptr&) {
        // Already being destroyed.
      }
    }
  }
  for (auto& s : live) s->CloseUnlessRunning();
  live.clear();
  std::unique_lock lock(impl_->mu);
  bool done = impl_->cv.wait_until(lock, deadline, [&] { return impl_->sessions.empty(); });
  lock.unlock();
  if (!done) return Fail(kDeadlineExceeded);
  impl_->StopLoops();
  return {};
}

}  // namespace quorvin::http
