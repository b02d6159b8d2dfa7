/*
 * Confines static requests to the static directory. The path after /static/ is joined to the
 * directory, and both are made absolute and normalised; only a path that stays inside the
 * directory is passed on to the file server.
 */
#include "handler/pages/static_files.h"

#include <filesystem>

#include "platform/http/file_server.h"

namespace quorvin::handler {

namespace fs = std::filesystem;

void ServeStatic(const http::Request& req, http::Response& res, const std::string& static_dir,
                 const std::function<void(http::Response&)>& not_found) {
  std::string_view rest = req.path;
  if (rest.starts_with("/static/")) rest.remove_prefix(8);
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(static_dir), ec).lexically_normal();
  if (ec) return not_found(res);
  fs::path file = fs::absolute((fs::path(static_dir) / std::string(rest)).lexically_normal(), ec).lexically_normal();
  if (ec) return not_found(res);
  auto rel = file.lexically_relative(dir);
  // For example, /static/../x normalises to a sibling of the directory, so rel begins with "..".
  if (rel.empty() || *rel.begin() == "..") return not_found(res);
  http::ServeFileTree(req, res, static_dir, rest);
}

}  // namespace quorvin::handler
