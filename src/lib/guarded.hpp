#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace zelmar {

// A value behind a lock that remembers when a holder left by an exception: from then on
// every lock attempt reports the state as poisoned instead of handing out a possibly
// half-changed value.
template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Locked() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Locked(Locked&&) noexcept = default;
    Locked& operator=(Locked&&) = delete;
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Empty when poisoned.
  std::optional<Locked> lock() {
    Locked locked(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Locked>(std::move(locked));
  }

  void poison_for_test() {
    std::lock_guard g(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace zelmar
