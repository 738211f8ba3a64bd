#include <gtest/gtest.h>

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
std::filesystem::path traces_dir() {
  return std::filesystem::path(ZELMAR_SOURCE_DIR) / ".." / "shared" / "capture-traces";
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
};

Replayed replay(const std::string& name) {
  const auto dir = traces_dir();
  const std::string log = unxz(dir / (name + ".packets.log.xz"));
  const std::string reference = unxz(dir / (name + ".reference.json.xz"));
  EXPECT_FALSE(log.empty() || reference.empty())
      << "the capture traces are missing: " << dir << " (shared/capture-traces beside the clone)";
  std::vector<TrackPlacement::Packet> packets;
  std::vector<std::vector<double>> decided;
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
  Replayed out;
  if (packets.empty() || decided.empty()) return out;

  // Where the traced capture put its first click, and what it did before its first packet,
  // tell which frame of the stream carried click k0; the clicks are 48,000 frames apart.
  const double started = numbers_of(reference, "startedAt").at(0);
  const auto delivered = numbers_of(reference, "delivered");
  const auto errs = numbers_of(reference, "errs");
  std::map<int, double> delivered_at;
  for (std::size_t i = 0; i + 1 < delivered.size(); i += 2)
    delivered_at[static_cast<int>(delivered[i])] = delivered[i + 1] - started;
  const int k0 = delivered_at.begin()->first;
  double err0 = 0;
  for (std::size_t i = 0; i + 1 < errs.size(); i += 2)
    if (static_cast<int>(errs[i]) == k0) err0 = errs[i + 1];
  const double click0 = (delivered_at[k0] + err0) * 48.0 - decided[0][0] + decided[0][1];

  TrackPlacement placement(48000);
  struct Out {
    std::uint64_t first;
    double at;
    std::uint32_t frames, skip;
    std::int64_t correction;
  };
  std::vector<Out> placed;
  std::uint64_t counted = 0, written = 0;
  std::vector<std::uint64_t> firsts;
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
    firsts.push_back(counted);
    counted += p.frames;
    placement.add(p);
    drain(false);
  }
  drain(true);
  std::size_t j = 0;
  for (const auto& [k, at] : delivered_at) {
    const double frame = click0 + 48000.0 * (k - k0);
    while (j + 1 < placed.size() && placed[j + 1].first <= frame) ++j;
    const Out& o = placed[j];
    const double into = frame - double(o.first) - o.skip;
    const double kept = double(o.frames) - o.skip;
    const double track = o.at + into + (kept > 0 ? double(o.correction) * into / kept : 0.0);
    const double error = track / 48.0 - at;
    if (std::abs(error) > std::abs(out.worst_ms)) out.worst_ms = error;
    ++out.clicks;
  }
  return out;
}

class PlacementReplay : public ::testing::TestWithParam<const char*> {};

// The server lost nothing in either capture: no silence, and every click where the plain
// recorder heard it.
TEST_P(PlacementReplay, AddsNoSilenceAndPutsEveryClickWithin20Ms) {
  const Replayed r = replay(GetParam());
  EXPECT_GT(r.clicks, 250);
  EXPECT_EQ(r.silence_inside, 0u);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_LE(std::abs(r.worst_ms), 20.0) << "worst click " << r.worst_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Traces, PlacementReplay,
                         ::testing::Values("pa-long", "pa-lowlat-start"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace zelmar::system_audio
