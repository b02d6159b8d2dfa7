// Connection model
// ----------------
// All socket I/O is asynchronous on one io_context run by a few threads, so
// an idle keep-alive connection costs a socket and a small buffer, never a
// thread. Each connection is a Session that loops: read one request (header,
// then "100 Continue" when asked, then the body) -> run the handler on the
// WorkerPool -> write the answer -> read the next request. Pipelined requests
// wait in the session's read buffer and are served in order. Handlers run on
// pool threads because they may block (a database may wait seconds on a
// lock); the I/O threads never run handler code, so a slow handler delays
// only its own connection. Every operation of a session runs on its strand.
//
// Shutdown closes the acceptor, closes sessions that wait for a new request,
// and marks the others to close after their current answer; it then waits
// until every session has ended or the deadline passes.

#include "platform/http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/url.h"
#include "platform/http/worker_pool.h"
#include "platform/metrics/counters.h"

namespace quorvin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint64_t kMaxBodyBytes = 64ull << 20;   // bodies up to 64 MiB
constexpr uint32_t kMaxHeaderBytes = 1u << 20;    // header block up to 1 MiB
constexpr size_t kMaxHandlerThreads = 4096;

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

// Turns a handler's response into the bytes on the wire.
std::string Serialize(const Request& req, Response& res, bool keep_alive) {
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
  if (body_ok) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  else if (req.version < 11) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (req.method != "HEAD") out += res.body;
  return out;
}

// Builds our request record from the parsed message; nullopt when the target
// cannot be decoded.
std::optional<Request> MakeRequest(bhttp::request<bhttp::string_body>& msg, const std::string& remote) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  std::string_view target = req.target;
  // Absolute-form targets ("http://host/path") carry the authority first.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  req.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  auto decoded = PercentDecode(req.raw_path, false);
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

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  std::string addr;
  Handler handler;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  WorkerPool pool{kMaxHandlerThreads};

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_set<Session*> sessions;
  bool shutting_down = false;
  bool listening = false;

  void Accept();
  void Register(Session* s);
  void Unregister(Session* s);
  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Server::Impl> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), strand_(socket_.get_executor()) {
    boost::system::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    remote_ = ec ? std::string("unknown:0") : FormatEndpoint(ep);
    server_->Register(this);
  }
  ~Session() { server_->Unregister(this); }

  void Start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->ReadRequest(); });
  }

  // Called during shutdown: closes the connection if it waits for a request.
  void CloseIfIdle() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->idle_) self->Close();
    });
  }

 private:
  void ReadRequest() {
    if (server_->ShuttingDown()) return Close();
    idle_ = buffer_.size() == 0;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    bhttp::async_read_header(socket_, buffer_, *parser_,
        asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
          self->OnHeader(ec);
        }));
  }

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    if (ec) return FailRead(ec);
    auto& msg = parser_->get();
    auto expect = msg[bhttp::field::expect];
    if (msg.version() >= 11 && beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
          asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Close();
            self->ReadBody();
          }));
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
        asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec) return self->FailRead(ec);
          self->Dispatch();
        }));
  }

  void FailRead(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return Close();
    }
    int status = ec == bhttp::error::body_limit ? 413
               : ec == bhttp::error::header_limit ? 431 : 400;
    WriteRawAndClose(status);
  }

  void WriteRawAndClose(int status) {
    Request req;
    req.method = "GET";
    Response res;
    PlainError(res, status, std::string(status == 431 ? "Request Header Fields Too Large" : StatusText(status)));
    out_ = Serialize(req, res, false);
    asio::async_write(socket_, asio::buffer(out_),
        asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code, size_t) { self->Close(); }));
  }

  void Dispatch() {
    auto& msg = parser_->get();
    bool keep_alive = msg.keep_alive();
    auto req = MakeRequest(msg, remote_);
    parser_.reset();
    if (!req) return WriteRawAndClose(400);
    server_->pool.Post([self = shared_from_this(), req = std::move(*req), keep_alive]() mutable {
      Response res;
      try {
        self->server_->handler(req, res);
      } catch (const std::exception&) {
        res = Response{};
        PlainError(res, 500, "Internal Server Error");
      }
      bool keep = keep_alive && !self->server_->ShuttingDown();
      std::string out = Serialize(req, res, keep);
      asio::post(self->strand_, [self, out = std::move(out), keep]() mutable {
        self->WriteResponse(std::move(out), keep);
      });
    });
  }

  void WriteResponse(std::string out, bool keep_alive) {
    out_ = std::move(out);
    asio::async_write(socket_, asio::buffer(out_),
        asio::bind_executor(strand_, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
          if (ec || !keep_alive) return self->Close();
          self->ReadRequest();
        }));
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<Server::Impl> server_;
  tcp::socket socket_;
  asio::strand<tcp::socket::executor_type> strand_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string out_;
  std::string remote_;
  bool idle_ = false;  // waiting for the first byte of a new request
};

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
  acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (!self->acceptor.is_open() || self->ShuttingDown()) return;
    if (!ec) {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(self, std::move(socket))->Start();
    }
    self->Accept();
  });
}

Server::Server(std::string listen_addr, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->addr = std::move(listen_addr);
  impl_->handler = std::move(handler);
}

Server::~Server() {
  if (impl_->work) impl_->work.reset();
  impl_->ioc.stop();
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
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->Accept();
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  return {};
}

Status Server::ListenAndServe() {
  if (auto s = Listen(); !s) return s;
  return Serve();
}

Status Server::Shutdown(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutting_down = true;
  }
  asio::post(impl_->ioc, [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  // Idle sessions close now; busy ones close after their answer. A session
  // that turns idle later closes itself because shutting_down is set.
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
  for (auto& s : live) s->CloseIfIdle();
  live.clear();
  std::unique_lock lock(impl_->mu);
  bool done = impl_->cv.wait_until(lock, deadline, [&] { return impl_->sessions.empty(); });
  lock.unlock();
  if (!done) return Fail(kDeadlineExceeded);
  impl_->work.reset();
  impl_->ioc.stop();
  return {};
}

}  // namespace quorvin::http
