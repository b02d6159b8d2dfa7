// Functions that templates call by name: built-ins and caller helpers.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "platform/result.h"
#include "platform/tmpl/value.h"

namespace quorvin::tmpl {

// A callable with its arguments already evaluated. An error stops the
// template with "error calling <name>: <message>".
using Fn = std::function<Result<Value>(std::span<const Value> args)>;

// A named function; arity -1 accepts any count (the function checks it),
// otherwise a call with another count is an execution error.
struct Func {
  Func() = default;
  template <typename F>
    requires std::invocable<const F&, std::span<const Value>>
  Func(F f, int n = -1) : fn(std::move(f)), arity(n) {}

  Fn fn;
  int arity = -1;
};

// Helper functions by name; they replace built-ins of the same name.
using FuncMap = std::map<std::string, Func, std::less<>>;

}  // namespace quorvin::tmpl
