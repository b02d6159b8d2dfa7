// The route table and the objects its handlers share.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/config.h"
#include "platform/http/router.h"

namespace quorvin::app {

// Everything the assembly builds, held for the life of the process.
struct Parts {
  config::Config cfg;
  std::string base_url;
  std::string template_dir;
  std::string static_dir;
  std::chrono::system_clock::time_point start;

  // Closes what must be closed at shutdown.
  void Close() {}
};

// Registers every route, in table order, on a new router.
http::Router BuildRouter(const std::shared_ptr<Parts>& parts);

}  // namespace quorvin::app
