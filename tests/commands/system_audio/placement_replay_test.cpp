#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/system_audio/track_placement.hpp"

namespace zelmar::system_audio {
namespace {

// Real captures of a PulseAudio monitor, a packet a line, with where a plain recorder of the
// same monitor heard each click; kept beside the clone (see their README).
std::filesystem::path shared_traces() {
  return std::filesystem::path(ZELMAR_SOURCE_DIR) / ".." / "shared" / "capture-traces";
}
// Captures of our own, recorded by the bench with ZELMAR_CAPTURE_TRACE and
// ZELMAR_CLICK_REFERENCE.
std::filesystem::path own_traces() {
  return std::filesystem::path(ZELMAR_SOURCE_DIR) / "tests" / "commands" / "system_audio" /
         "traces";
}

// The text of an .xz file, through the xz tool.
std::string unxz(const std::filesystem::path& path) {
  std::string text;
  const std::string command = "xz -dc '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    text.append(buffer, n);
  return text;
}

// The numbers after `"key":` (a flat list of numbers and pairs), in order.
std::vector<double> numbers_of(const std::string& json, const std::string& key) {
  std::vector<double> out;
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return out;
  at += key.size() + 3;
  int depth = 0;
  for (std::size_t i = at; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '[') ++depth;
    if (c == ']' && --depth <= 0) break;
    if (c == ',' && depth == 0) break;
    if ((c >= '0' && c <= '9') || c == '-') {
      std::size_t used = 0;
      out.push_back(std::stod(json.substr(i, 32), &used));
      i += used - 1;
    }
  }
  return out;
}

struct Replayed {
  std::uint64_t silence_inside = 0;
  std::uint64_t lost = 0;
  double worst_ms = 0.0;
  int clicks = 0;
  // What the server lost between the first click and the last, by the reference (ms).
  double server_lost_ms = 0.0;
};

// A traced capture: the packets it read, and what it did with each (silence before it, frames
// skipped, frames corrected, frames lost, frames written before it).
struct Trace {
  std::vector<TrackPlacement::Packet> packets;
  std::vector<std::vector<double>> decided;
};

Trace read_trace(const std::string& log) {
  Trace trace;
  auto& packets = trace.packets;
  auto& decided = trace.decided;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "P") {
      double arrived = 0, frames = 0, timing = 0;
      int after_wait = 1, silent = 0, discontinuity = 0;
      double peak = 0;
      fields >> arrived >> frames >> timing >> after_wait >> silent >> peak >> discontinuity;
      packets.push_back({.arrived = arrived,
                         .frames = static_cast<std::uint32_t>(frames),
                         .ended = timing > -1e8 ? std::optional(timing) : std::nullopt,
                         .after_wait = after_wait != 0,
                         .discontinuity = discontinuity != 0});
    } else if (tag == "Q") {
      std::vector<double> q(5);
      for (double& x : q) fields >> x;
      decided.push_back(q);
    }
  }
  return trace;
}

Replayed replay(const std::filesystem::path& dir, const std::string& name) {
  const std::string log = unxz(dir / (name + ".packets.log.xz"));
  const std::string reference = unxz(dir / (name + ".reference.json.xz"));
  EXPECT_FALSE(log.empty() || reference.empty())
      << "the capture traces are missing: " << dir << " (shared/capture-traces beside the clone)";
  const Trace trace = read_trace(log);
  const auto& packets = trace.packets;
  const auto& decided = trace.decided;
  Replayed out;
  if (packets.empty() || decided.size() != packets.size()) {
    ADD_FAILURE() << name << ": " << packets.size() << " packets, " << decided.size()
                  << " placements";
    return out;
  }
  std::vector<std::uint64_t> firsts;
  std::uint64_t counted = 0;
  for (const auto& p : packets) {
    firsts.push_back(counted);
    counted += p.frames;
  }

  // Where the traced capture put click k (its reference's error added to the delivery) tells,
  // through what it did with each packet, which frame of the stream carried the click.
  const double started = numbers_of(reference, "startedAt").at(0);
  const auto delivered = numbers_of(reference, "delivered");
  const auto errs = numbers_of(reference, "errs");
  std::map<int, double> delivered_at, traced_error;
  for (std::size_t i = 0; i + 1 < delivered.size(); i += 2)
    delivered_at[static_cast<int>(delivered[i])] = delivered[i + 1] - started;
  for (std::size_t i = 0; i + 1 < errs.size(); i += 2)
    traced_error[static_cast<int>(errs[i])] = errs[i + 1];
  const auto stream_frame = [&](double track_frame) {
    std::size_t lo = 0, hi = decided.size();
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      (decided[mid][4] + decided[mid][0] <= track_frame ? lo : hi) = mid;
    }
    const double skip = std::min<double>(decided[lo][1], packets[lo].frames);
    const double kept = packets[lo].frames - skip;
    const double written = kept + (kept > 0 ? decided[lo][2] : 0.0);
    double into = track_frame - decided[lo][4] - decided[lo][0];
    if (written > 0) into = into * kept / written;
    return double(firsts[lo]) + skip + into;
  };

  TrackPlacement placement(48000);
  struct Out {
    std::uint64_t first;
    double at;
    std::uint32_t frames, skip;
    std::int64_t correction;
  };
  std::vector<Out> placed;
  std::uint64_t written = 0;
  auto drain = [&](bool finishing) {
    while (auto q = placement.next(finishing)) {
      if (!placed.empty()) out.silence_inside += q->silence;
      out.lost += q->lost;
      written += q->silence;
      const TrackPlacement::Packet& p = packets[placed.size()];
      placed.push_back({firsts[placed.size()], double(written), p.frames, q->skip, q->correction});
      const std::uint32_t kept = p.frames - std::min(q->skip, p.frames);
      written += kept + (kept ? q->correction : 0);
    }
  };
  for (const auto& p : packets) {
    placement.add(p);
    drain(false);
  }
  drain(true);
  std::optional<std::pair<double, double>> first_click, last_click;
  for (const auto& [k, at] : delivered_at) {
    if (!traced_error.contains(k)) continue;
    const double frame = stream_frame((at + traced_error[k]) * 48.0);
    if (!first_click) first_click = {at, frame};
    last_click = {at, frame};
    const auto o = std::upper_bound(placed.begin(), placed.end(), frame,
                                    [](double f, const Out& x) { return f < double(x.first); });
    if (o == placed.begin()) continue;
    const Out& p = *std::prev(o);
    const double into = frame - double(p.first) - p.skip;
    const double kept = double(p.frames) - p.skip;
    const double track = p.at + into + (kept > 0 ? double(p.correction) * into / kept : 0.0);
    const double error = track / 48.0 - at;
    if (std::abs(error) > std::abs(out.worst_ms)) out.worst_ms = error;
    ++out.clicks;
  }
  if (first_click && last_click)
    out.server_lost_ms = (last_click->first - first_click->first) -
                         (last_click->second - first_click->second) / 48.0;
  return out;
}

class PlacementReplay : public ::testing::TestWithParam<const char*> {};

// The server lost nothing in either capture: no silence, and every click where the plain
// recorder heard it.
TEST_P(PlacementReplay, AddsNoSilenceAndPutsEveryClickWithin20Ms) {
  const Replayed r = replay(shared_traces(), GetParam());
  EXPECT_GT(r.clicks, 250);
  EXPECT_EQ(r.silence_inside, 0u);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_LE(std::abs(r.worst_ms), 20.0) << "worst click " << r.worst_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Traces, PlacementReplay, ::testing::Values("pa-long", "pa-lowlat-start"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

class PlacementReplayPipeWire : public ::testing::TestWithParam<const char*> {};

// PipeWire on two busy CPUs, ten minutes, the capture held 300 ms at 60 s: the server lost
// 1.6 s in some thirty pieces of one to twenty quanta (pw-busy), or 4.1 s on a machine busy
// with other work as well (pw-loaded); or two minutes beside three runs of the whole test
// command (a load of 28 on eight CPUs), losing 20 to 85 ms at a time and held 15 s (pw-heavy).
// The silence stands for no more than was lost, and most of it is filled; it goes before the
// first packet that came on time for the new floor (it went where the timing, a second or more
// behind, showed the loss, and the clicks between lay up to 241 ms early). What is left is a
// loss inside a packet, and losses too close together to be told apart.
TEST_P(PlacementReplayPipeWire, OnBusyCpusFillsNoMoreThanWasLost) {
  const Replayed r = replay(own_traces(), GetParam());
  EXPECT_GT(r.clicks, 100);
  EXPECT_GT(r.server_lost_ms, 1000.0);
  const double filled_ms = double(r.silence_inside) / 48.0;
  EXPECT_LE(filled_ms, r.server_lost_ms + 5.0);
  EXPECT_GE(filled_ms, 0.8 * r.server_lost_ms);
  EXPECT_LE(std::abs(r.worst_ms), 100.0);
  std::printf("%s: %.0f ms lost, %.0f ms filled, worst click %.1f ms\n", GetParam(),
              r.server_lost_ms, filled_ms, r.worst_ms);
}

INSTANTIATE_TEST_SUITE_P(Own, PlacementReplayPipeWire,
                         ::testing::Values("pw-busy", "pw-loaded", "pw-heavy"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// PipeWire, the capture held 15 s at 60 s on two busy CPUs: the server kept five packets
// (one with a click) and handed them out one a wake-up, right after each other, timed where
// the audio before the hold stood; packet 1503 is the first of new audio, timed on another
// line. The hold's silence goes between them, not before the click delivered before the hold.
TEST(PlacementReplayOwn, PipeWireHoldsSilenceAfterTheAudioItKept) {
  const Trace trace = read_trace(unxz(own_traces() / "pw-hold.packets.log.xz"));
  const auto& packets = trace.packets;
  ASSERT_GT(packets.size(), 2000u);
  TrackPlacement placement(48000);
  std::size_t placed = 0, largest_before = 0;
  std::uint64_t largest = 0;
  auto drain = [&](bool finishing) {
    while (auto q = placement.next(finishing)) {
      if (placed > 0 && q->silence > largest) {
        largest = q->silence;
        largest_before = placed;
      }
      ++placed;
    }
  };
  for (const auto& p : packets) {
    placement.add(p);
    drain(false);
  }
  drain(true);
  EXPECT_NEAR(double(largest) / 48.0, 14773.0, 50.0);
  EXPECT_EQ(largest_before, 1503u);
}

// PipeWire on busy CPUs losing quantum after quantum from 7 s to 13 s: the arrivals' floor
// (against the frames counted) stands 330 ms higher from 13 s to 21 s than in the first
// seconds. Placed in pieces, the silence of the first 21 s is no more than that rise: no piece
// counted twice.
TEST(PlacementReplayOwn, PipeWireLosingForSecondsFillsEachPieceOnce) {
  const Trace trace = read_trace(unxz(own_traces() / "pw-cascade.packets.log.xz"));
  const auto& packets = trace.packets;
  ASSERT_GT(packets.size(), 2000u);
  double early = 1e9, settled = 1e9, counted = 0.0;
  for (const auto& p : packets) {
    counted += p.frames;
    const double late = p.arrived - counted / 48000.0;
    if (p.arrived >= 3.0 && p.arrived < 6.0) early = std::min(early, late);
    if (p.arrived >= 14.0 && p.arrived < 21.0) settled = std::min(settled, late);
  }
  const double rise_ms = (settled - early) * 1000.0;
  EXPECT_GT(rise_ms, 300.0);
  TrackPlacement placement(48000);
  std::size_t placed = 0;
  double silence_ms = 0.0;
  auto drain = [&](bool finishing) {
    while (auto q = placement.next(finishing)) {
      if (placed > 0 && packets[placed].arrived < 21.0) silence_ms += double(q->silence) / 48.0;
      ++placed;
    }
  };
  for (const auto& p : packets) {
    placement.add(p);
    drain(false);
  }
  drain(true);
  EXPECT_LE(silence_ms, rise_ms + 5.0);
  EXPECT_GE(silence_ms, rise_ms - 10.0);
}

}  // namespace
}  // namespace zelmar::system_audio
