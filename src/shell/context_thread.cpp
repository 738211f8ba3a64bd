/*
 * Runs a function on a new POSIX thread with a chosen stack size and waits for it to end. A failed
 * start and an exception from the function both come back as error values. The call record lives
 * on the caller's stack, which holds because the caller joins before it returns.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <exception>

#include "error.hpp"

namespace zelmar::shell {

namespace {

struct ThreadCall {
  const std::function<void()>* body;
  const char* name;
  std::optional<std::string> failure;
};

void* thread_main(void* arg) {
  auto* call = static_cast<ThreadCall*>(arg);
  // Named from inside, so the body already runs under its name.
  pthread_setname_np(pthread_self(), call->name);
  // An exception leaving a thread's start function would end the process, so it is kept as text
  // instead.
  try {
    (*call->body)();
  } catch (const std::exception& e) {
    call->failure = e.what();
  } catch (...) {
    call->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_on_own_thread(const std::function<void()>& body,
                                                     std::size_t stack_bytes, const char* name) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0)
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::CannotStart, os_error_text(err)});
  ThreadCall call{&body, name, std::nullopt};
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &call);
  // Needed whether or not the thread started; a running thread no longer uses the attributes.
  pthread_attr_destroy(&attr);
  if (err != 0)
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::CannotStart, os_error_text(err)});
  pthread_join(thread, nullptr);
  // Read without a lock, since the join orders it after the thread's writes.
  if (call.failure)
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::BodyFailed, *call.failure});
  return {};
}

}  // namespace zelmar::shell
