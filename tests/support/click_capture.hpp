#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelmar::testing {

// The capturing process held (SIGSTOP, then SIGCONT) for `length`, `at` after its start.
struct Hold {
  std::chrono::milliseconds at;
  std::chrono::milliseconds length;
};

// A click every second for `length`, played into the default output from `lead` before the
// capture starts, with busy loops on the capture's CPUs the whole time and the given holds.
struct ClickRun {
  std::chrono::seconds length{60};
  std::chrono::milliseconds lead{0};
  std::vector<Hold> holds;
};

// What a capture made of the clicks, against where each was delivered.
struct ClickCapture {
  struct Click {
    int index = 0;
    // When the server delivered it, in seconds after the capture's start.
    double delivered_s = 0;
    // Where the capture put it (its start time plus its frame / rate) less when it was
    // delivered (ms); none when the capture does not hold it.
    std::optional<double> error_ms;
    // Delivered while the capture was held, or within a second after: the server may have
    // lost it.
    bool in_hold = false;
  };
  int played = 0;
  // Every click delivered while the capture ran, in order.
  std::vector<Click> clicks;
  double worst_ms = 0;
  // The first five clicks' mean error, and how far the last five's lies from it.
  double start_ms = 0;
  double slide_ms = 0;
  // Clicks missing outside the holds, and clicks of the capture that match none delivered.
  std::vector<int> missing;
  std::vector<std::string> strays;
  // Clicks the plain recording missed (a server on a busy machine dropped them): not measured.
  std::vector<int> unheard;
  // Why the run could not be measured; empty when it was.
  std::string error;

  // Each click's error, for a failure message.
  std::string describe() const;
  // The clicks further off than `ms`, and those missing.
  std::string describe_off(double ms) const;
};

// Plays the clicks while the application's capture (the capture_probe program beside this
// executable) records the default output and parec records it plainly beside it, every read
// timed on the monotonic clock. A click's delivery time is the floor, over the reads of the
// 10 s that follow it, of the read's time less the frames after the click; each click's level
// carries its
// index (modulo 32), so that a shift by whole seconds shows. Needs a sound server, paplay and
// parec.
ClickCapture capture_clicks(const ClickRun& run);

}  // namespace zelmar::testing
