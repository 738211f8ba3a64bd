#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zelmar::shell {

// The stack that the application context is built on: 8 MiB, as for the main thread.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct ThreadFailure {
  enum class Kind {
    CannotStart,  // the thread could not be created; `message` holds the system's reason
    BodyFailed,   // the body ended by an exception; `message` holds its text
  };
  Kind kind;
  std::string message;
};

// Runs `body` on a new thread with a stack of `stack_bytes` and a name, and waits for it.
std::expected<void, ThreadFailure> run_on_own_thread(const std::function<void()>& body,
                                                     std::size_t stack_bytes, const char* name);

// The value `build` returns, built on a thread of its own with the given stack.
template <typename T, typename Build>
std::expected<T, ThreadFailure> build_on_own_thread(Build&& build, std::size_t stack_bytes,
                                                    const char* name) {
  std::optional<T> value;
  auto done = run_on_own_thread([&] { value.emplace(build()); }, stack_bytes, name);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

}  // namespace zelmar::shell
