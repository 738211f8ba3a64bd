#include "shell/main_thread_poster.hpp"

namespace zelmar::shell {

void MainThreadPoster::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Posted with the target as context: pending work is discarded with the object.
  if (target_) QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
}

void MainThreadPoster::detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace zelmar::shell
