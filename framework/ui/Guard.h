#pragma once

// The wall around every handler that Qt calls (signals, timers, events): an error raised inside
// is shown by the application's standard error display and never crosses the event loop.

#include "framework/ui/Forms.h"

#include <type_traits>
#include <utility>

namespace nm {

// Runs handler now; an error it raises is shown and swallowed. True when it ended normally.
template <class F> bool RunGuarded(F &&handler) noexcept {
  try {
    std::forward<F>(handler)();
    return true;
  } catch (...) {
    try {
      Application()->HandleException();
    } catch (...) {
      // The display itself failed (no display at all): nothing more can be told to the user.
    }
    return false;
  }
}

// Calls a handler with the signal's arguments when it takes them, or with none.
template <class F, class... A> void CallHandler(F &handler, A &&...args) {
  if constexpr (std::is_invocable_v<F &, A...>)
    handler(std::forward<A>(args)...);
  else
    handler();
}

// A slot that runs handler behind the wall, for connect():
//   connect(button, &QPushButton::clicked, this, Guarded([this] { Run(); }));
// The handler takes the signal's arguments, or none. The constraint keeps Qt's probing of the
// slot's argument count free of hard errors.
template <class F> auto Guarded(F handler) {
  return [handler = std::move(handler)](
             auto &&...args) mutable -> void requires(std::is_invocable_v<F &, decltype(args)...> ||
                                                      std::is_invocable_v<F &>) {
    RunGuarded([&] { CallHandler(handler, std::forward<decltype(args)>(args)...); });
  };
}

} // namespace nm
