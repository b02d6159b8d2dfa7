// A small pool of connections to one database file, for a handle that many
// threads share. Each connection serves one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/sqlite/sqlite.h"

namespace quorvin::sqlite {

class Pool {
 public:
  // Prepares a freshly opened connection (pragmas, time-outs).
  using Setup = std::function<Status(Connection&)>;

  // Connections are opened lazily with flags and setup; at most max_idle of
  // them are kept open between uses.
  Pool(std::string path, int flags, Setup setup, size_t max_idle);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection on loan; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return conn_; }
    Connection* operator->() { return &conn_; }

   private:
    friend class Pool;
    Lease(Pool* pool, Connection conn) : pool_(pool), conn_(std::move(conn)) {}
    Pool* pool_;
    Connection conn_;
  };

  // Lends an idle connection or opens a new one; fails once closed.
  Result<Lease> Acquire();

  // Adds an already prepared connection to the idle set.
  void Put(Connection conn);

  // Closes idle connections now and those on loan when they come back.
  void Close();

 private:
  std::string path_;
  int flags_;
  Setup setup_;
  size_t max_idle_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<Connection> idle_;
};

}  // namespace quorvin::sqlite
