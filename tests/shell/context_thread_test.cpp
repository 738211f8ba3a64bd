/*
 * Checks the helpers that run a callable on a new thread with a given stack size and name, wait
 * for it, and hand back its result or a ThreadFailure. Failures come in two kinds, a thread that
 * could not start and a body that threw.
 */
#include "shell/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "shell/fatal.hpp"

namespace zelmar::shell {
namespace {

struct ThreadFacts {
  std::thread::id id;
  std::size_t stack_bytes = 0;
  std::string name;
};

// Run as the builder, so it describes the new thread and not the test's. If the attributes cannot
// be read, stack_bytes stays 0 and the size check fails.
ThreadFacts current_thread_facts() {
  ThreadFacts facts{std::this_thread::get_id(), 0, {}};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &facts.stack_bytes);
    pthread_attr_destroy(&attr);
  }
  // Linux limits thread names to 16 bytes including the terminating zero; app-context takes 12.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  facts.name = name;
  return facts;
}

TEST(ContextThread, BuildsOnAThreadOfItsOwnWithAnEightMebibyteStackAndWaitsForIt) {
  auto facts = build_on_own_thread<ThreadFacts>(current_thread_facts, kContextThreadStackBytes,
                                                "app-context");
  ASSERT_TRUE(facts.has_value());
  EXPECT_NE(facts->id, std::this_thread::get_id());
  EXPECT_EQ(facts->stack_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(facts->name, "app-context");
}

TEST(ContextThread, AFailingBuilderReportsItsOwnMessage) {
  auto built =
      build_on_own_thread<int>([]() -> int { throw std::runtime_error("icon table damaged"); },
                               kContextThreadStackBytes, "app-context");
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, ThreadFailure::Kind::BodyFailed);
  EXPECT_EQ(built.error().message, "icon table damaged");
}

TEST(ContextThread, AThreadThatCannotBeCreatedIsReportedWithTheSystemsReason) {
  bool ran = false;
  // No address space holds a stack this large.
  auto done = run_on_own_thread([&] { ran = true; }, std::size_t{1} << 60, "app-context");
  ASSERT_FALSE(done.has_value());
  // The body must not have run on the calling thread as a fallback.
  EXPECT_FALSE(ran);
  EXPECT_EQ(done.error().kind, ThreadFailure::Kind::CannotStart);
  EXPECT_NE(done.error().message.find("(os error "), std::string::npos) << done.error().message;
  // The 8MiB is fixed wording, whatever size was requested: here it was 2 to the power of 60
  // bytes.
  EXPECT_TRUE(context_thread_failure_text(done.error().message)
                  .starts_with("unable to create thread with 8MiB stack: "));
}

}  // namespace
}  // namespace zelmar::shell
