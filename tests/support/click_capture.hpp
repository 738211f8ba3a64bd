#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zelmar::testing {

// What a capture made of a click played every second.
struct ClickCapture {
  int played = 0;
  // Each click's place in the capture, off the line that the first five clicks set (ms): how
  // much later than where it belongs on the monotonic clock it lies (its place in a plain
  // recording of the same output, moved by the output's pace against that clock), less that for
  // the first five clicks.
  std::vector<double> offsets_ms;
  double worst_ms = 0;
  // The last five clicks' mean offset: how far the capture slid from its start to its end.
  double slide_ms = 0;
  // How far the clicks themselves slid in the plain recording against one every 48,000 frames:
  // the player's and the server's own doing (a player that ran dry plays the rest late).
  double player_slide_ms = 0;
  // How far the output's own clock ran off the monotonic one while it played, as its delivery
  // to the plain recording tells (> 0: fast).
  double device_ppm = 0;
  // Why the run could not be measured; empty when it was.
  std::string error;
};

// Plays a click every second for `length` into the default output while the application's
// capture (the capture_probe program beside this executable) records it, with busy loops on
// the probe's CPUs (at most two of this process's) the whole time, and holds the probe
// (SIGSTOP, then SIGCONT) for `hold` at `hold_at` into the playing; parec records the output
// plainly beside it. Needs a sound server, paplay and parec.
ClickCapture capture_clicks(std::chrono::seconds length, std::chrono::milliseconds hold,
                            std::chrono::milliseconds hold_at);

}  // namespace zelmar::testing
