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

// One player of clicks: clicks `first` to `first + count - 1` (a click every second, the first
// two seconds after it starts), started `at` after the first player.
struct Playback {
  std::chrono::milliseconds at{0};
  int first = 0;
  int count = 0;
};

// Something done to the sound server while the clicks play, `at` after the first player
// started (its clicks play at whole seconds from 2 s on). The players that are running are
// first moved to `move_playback_to` when it is named, as the server moves a call's playback
// when the default output changes; then the pactl commands run in order, and the capture's
// record stream is killed with `kill_capture_stream`.
struct ServerStep {
  std::chrono::milliseconds at;
  std::vector<std::vector<std::string>> pactl;
  std::string move_playback_to;
  bool kill_capture_stream = false;
};

// Clicks played into the default output, the first player from `lead` before the capture
// starts, with busy loops on the capture's CPUs the whole time, the given holds and steps.
struct ClickRun {
  // Without `playbacks`, one player of this many seconds of clicks.
  std::chrono::seconds length{60};
  std::vector<Playback> playbacks;
  std::chrono::milliseconds lead{0};
  std::vector<Hold> holds;
  std::vector<ServerStep> steps;
  // The monitors the plain recordings hear, each held on its own; none: the default output's.
  std::vector<std::string> monitors;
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
  // Every click delivered while the capture ran, in order. An output switch may deliver a
  // click twice: once on the output it left, once more on the one it went to.
  std::vector<Click> clicks;
  double worst_ms = 0;
  // The first five clicks' mean error, and how far the last five's lies from it.
  double start_ms = 0;
  double slide_ms = 0;
  // Clicks missing outside the holds, and clicks of the capture that match none delivered.
  std::vector<int> missing;
  std::vector<std::string> strays;
  // Clicks the plain recordings did not hear: the server did not deliver them.
  std::vector<int> unheard;
  // Clicks of the capture on one of its channels only (every click is played on both).
  std::vector<std::string> one_channel;
  // The capture's loudest sample away from the clicks (10 ms and more): what else it recorded.
  int between_clicks_peak = 0;
  // The capture's lines on the diagnostic stream.
  std::vector<std::string> diagnostics;
  // When each step was taken, in seconds after the capture's start.
  std::vector<double> steps_s;
  // Why the run could not be measured; empty when it was.
  std::string error;

  // Each click's error, for a failure message.
  std::string describe() const;
  // The clicks further off than `ms`, and those missing.
  std::string describe_off(double ms) const;
  // The capture's diagnostic lines that contain `text`.
  int lines_with(const std::string& text) const;
};

// Plays the clicks while the application's capture (the capture_probe program beside this
// executable) records the default output and parec records each monitor plainly beside it,
// every read timed on the monotonic clock. A click's delivery time is the floor, over the reads
// of the 10 s that follow it, of the read's time less the frames after the click; each click's
// level carries its index (modulo 32), so that a shift by whole seconds shows. Needs a sound
// server, paplay, parec and pactl.
ClickCapture capture_clicks(const ClickRun& run);

}  // namespace zelmar::testing
