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

// A slot that runs handler behind the wall, for connect():
//   connect(button, &QPushButton::clicked, this, Guarded([this] { Run(); }));
// The handler takes the signal's arguments, or none.
template <class F> auto Guarded(F handler) {
  return [handler = std::move(handler)](auto &&...args) mutable {
    RunGuarded([&] {
      if constexpr (std::is_invocable_v<F &, decltype(args)...>)
        handler(std::forward<decltype(args)>(args)...);
      else
        handler();
    });
  };
}

} // namespace nm
