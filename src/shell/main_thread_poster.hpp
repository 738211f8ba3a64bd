#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace zelmar::shell {

// Hands work from any thread to the thread of a QObject that may go away first: once detached
// (or once the object is gone) posted work is dropped. Shared by everything that replies to the
// page from worker threads.
class MainThreadPoster {
 public:
  explicit MainThreadPoster(QObject* target) : target_(target) {}

  // Queues `work` to run on the target's thread; never runs it in the caller's stack.
  void post(std::function<void()> work);
  // From the target's thread, before the target goes: later posts are dropped.
  void detach();

 private:
  std::mutex mutex_;
  QObject* target_;
};

using PosterPtr = std::shared_ptr<MainThreadPoster>;

}  // namespace zelmar::shell
