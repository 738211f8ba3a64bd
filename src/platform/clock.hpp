#pragma once

#include <chrono>

namespace zelmar::platform {

// The two clocks a recording needs: the wall clock for instants the page compares with its
// own, and a monotonic one for measuring how long something ran. Behind an interface so tests
// can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace zelmar::platform
