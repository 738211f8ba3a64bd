#include "commands/system_audio/track_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zelmar::system_audio {
namespace {

// A simulated sound server and the thread that reads it, at the level of the packets the
// placement is given. The server's output plays packets of `period` on its own clock (off the
// monotonic one by `ppm`); it delivers each to a monitor `latency` after it played; the thread
// reads it when it wakes, which is late by a few milliseconds, and seconds late when held or
// starved; the server keeps `buffer` seconds for a reader that does not read and drops what
// comes after; it may lose packets itself, be suspended, or reopen its stream; its timing tells
// when each packet played, as a saw-tooth, absent or wrong at the start, and late to show a
// loss. Every delivered packet knows where it belongs: where it played, on the track.
struct Meeting {
  double seconds = 60.0;
  std::uint32_t period_frames = 960;  // 20 ms at 48 kHz
  double ppm = 0.0;
  double latency = 0.010;
  // The thread wakes late by up to this much; one wake in `on_time_every` is on time.
  double wake_late = 0.004;
  int on_time_every = 6;
  struct LatencyStep {
    double at, by;
  };
  std::vector<LatencyStep> latency_steps;  // the delivery moves for good; the timing does not
  // The delivery's floor wobbles by up to this much, differently each second (a busy machine).
  double floor_wobble = 0.0;
  struct Hold {
    double at, seconds;
  };
  std::vector<Hold> holds;  // the thread does not read
  double buffer = 11.0;     // what the server keeps for a held reader
  // How fast a reader back from a hold reads what waits for it (seconds of audio a second; 0:
  // all at once): audio played after its return joins the read-back behind the kept audio.
  double readback = 0.0;
  struct Starve {
    double at, seconds, late;
  };
  std::vector<Starve> starving;  // every wake that late
  struct Loss {
    double at, seconds;
    bool reopened = false;  // the stream was reopened on another monitor
  };
  std::vector<Loss> losses;  // server-side losses, suspends, reopened streams
  // The server's timing: off by this much from when a packet played (the output's latency);
  // a saw-tooth of this amplitude and period; absent for the first seconds; wrong for the
  // first 0.6 s by `first_timing_off`; after a loss, still as if nothing was lost for this long.
  double timing_lead = 0.020;
  double saw = 0.0, saw_period = 1.0;
  double untimed_until = 0.0;
  bool never_timed = false;
  double first_timing_off = 0.0;
  double timing_late = 0.0;
  // PipeWire's pulse layer: a loss of less than a quarter second shows in the timing only this
  // long after it.
  double small_timing_late = 0.0;
};

struct Sent {
  TrackPlacement::Packet packet;
  // The track frame the packet's first frame belongs at (where it played, after the start).
  double belongs = 0.0;
  // How many losses came before it.
  int losses_before = 0;
  // The last packet a held reader's server kept, or one of the first two after what it then
  // lost: only the moment the reader came back tells where the kept audio ends, and that
  // moment lies somewhere in the packet then playing, so the silence may land a packet off
  // either way.
  bool hold_edge = false;
};

constexpr std::uint32_t kRate = 48000;

std::vector<Sent> run_server(const Meeting& m, std::uint64_t seed, double* lost_seconds) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double device_rate = kRate * (1.0 + m.ppm * 1e-6);
  const double packet_seconds = m.period_frames / device_rate;
  std::vector<Sent> sent;
  double shift = 0.0;  // time the output lost (frames not delivered) so far
  std::size_t next_loss = 0;
  int losses = 0;
  double last_arrival = 0.0, loss_time = -1e9, loss_size = 0.0;
  bool reopen = false, dropping = false;
  // While a reader back from a hold catches up: when it reads the next packet (< 0: it does not).
  double reading_back = -1.0;
  // Packets after a hold's loss still at its edge.
  int edge_packets = 0;
  std::vector<double> wobble(static_cast<std::size_t>(m.seconds) + 2);
  for (double& w : wobble) w = unit(rng) * m.floor_wobble;
  *lost_seconds = 0.0;
  for (std::uint64_t k = 0;; ++k) {
    double start = k * packet_seconds + shift;
    while (next_loss < m.losses.size() && m.losses[next_loss].at <= start) {
      shift += m.losses[next_loss].seconds;
      start += m.losses[next_loss].seconds;
      *lost_seconds += m.losses[next_loss].seconds;
      loss_time = start;
      loss_size = m.losses[next_loss].seconds;
      reopen = m.losses[next_loss].reopened;
      ++losses;
      ++next_loss;
    }
    const double end = start + packet_seconds;
    if (end > m.seconds) break;
    double delivered = end + m.latency;
    for (const auto& step : m.latency_steps)
      if (end >= step.at) delivered += step.by;
    delivered += wobble[static_cast<std::size_t>(end)];
    double arrived = delivered;
    bool after_wait = true;
    if (k % m.on_time_every != 0) arrived += unit(rng) * m.wake_late;
    for (const auto& s : m.starving)
      if (delivered >= s.at && delivered < s.at + s.seconds) arrived += s.late;
    bool dropped = false;
    for (const auto& h : m.holds) {
      if (delivered >= h.at && delivered < h.at + h.seconds) {
        arrived = h.at + h.seconds;
        // Read back in one burst; what came after the server's buffer filled is gone.
        if (delivered >= h.at + m.buffer) dropped = true;
      }
    }
    if (dropped) {
      // Played, and counted by nobody: the next packet delivered comes that much later.
      if (!dropping) {
        ++losses;
        loss_size = 0.0;
      }
      dropping = true;
      *lost_seconds += packet_seconds;
      loss_time = end;
      loss_size += packet_seconds;
      continue;
    }
    const bool after_drop = std::exchange(dropping, false);
    if (after_drop && !sent.empty()) sent.back().hold_edge = true;
    if (after_drop) edge_packets = 2;
    if (m.readback > 0.0) {
      for (const auto& h : m.holds)
        if (delivered >= h.at && delivered < h.at + h.seconds && reading_back < 0.0)
          reading_back = h.at + h.seconds;
      if (reading_back >= 0.0 && arrived <= reading_back) {
        after_wait = arrived == reading_back;
        arrived = reading_back;
        reading_back = arrived + packet_seconds / m.readback;
      } else {
        reading_back = -1.0;
      }
    }
    arrived = std::max(arrived, last_arrival);
    if (arrived == last_arrival && !sent.empty()) after_wait = false;
    last_arrival = arrived;
    TrackPlacement::Packet p{.arrived = arrived, .frames = m.period_frames};
    p.after_wait = after_wait;
    const bool timed = !m.never_timed && end >= m.untimed_until;
    if (timed) {
      double told = end + m.timing_lead;
      if (m.saw > 0.0) told += m.saw * std::fmod(end, m.saw_period) / m.saw_period;
      if (end < 0.6) told += m.first_timing_off;
      // Only a long loss (a hold beyond the buffer) is timed late: PulseAudio's timing then
      // goes on from the old audio for a while.
      if (end >= loss_time && end < loss_time + m.timing_late && !reopen && loss_size >= 0.25)
        told -= loss_size;
      if (end >= loss_time && end < loss_time + m.small_timing_late && loss_size < 0.25)
        told -= loss_size;
      p.ended = told;
    }
    if (reopen) {
      p.discontinuity = true;
      reopen = false;
    }
    sent.push_back({p, (start + m.latency) * kRate, losses, edge_packets > 0});
    if (edge_packets > 0) --edge_packets;
  }
  return sent;
}

// Places a meeting's packets and checks the placement's invariants on it; returns what went
// wrong, empty when nothing did.
struct Result {
  std::string failure;
  double silence_seconds = 0.0;  // inside the track, leading silence left out
  double worst_error = 0.0;      // seconds a kept frame lies off where it belongs
  double end_error = 0.0;
  double drift = 0.0;
};

Result place(const Meeting& m, std::uint64_t seed) {
  double lost = 0.0;
  const auto sent = run_server(m, seed, &lost);
  Result r;
  TrackPlacement placement(kRate);
  std::size_t placed = 0;
  std::uint64_t written = 0;
  bool started = false;
  // How far the frames may lie off: the latency steps move the anchor or are kept; the
  // delivery's wobble and wake-ups move it by their floor.
  double allowed = 0.012 + m.floor_wobble + m.wake_late / m.on_time_every;
  // The drift of the first two minutes, while the placement learns it.
  const double learning = std::abs(m.ppm) * 1e-6 * 120.0;
  for (const auto& step : m.latency_steps) allowed += std::abs(step.by);
  int losses_seen = 0;
  double silence_inside = 0.0;
  auto drain = [&](bool finishing) {
    while (auto q = placement.next(finishing)) {
      const Sent& s = sent[placed];
      if (q->silence > 0 && started) {
        silence_inside += double(q->silence) / kRate;
        // Silence only where the server lost something: before the first packet after it.
        // (A saw-tooth timing as deep as the loss places it within a period of the saw.)
        if (s.losses_before == losses_seen && r.failure.empty() && m.saw == 0.0 && !s.hold_edge)
          r.failure = "silence of " + std::to_string(q->silence) + " frames at " +
                      std::to_string(s.packet.arrived) + " s where nothing was lost";
      }
      if (s.losses_before != losses_seen) losses_seen = s.losses_before;
      written += q->silence;
      const std::uint32_t kept = s.packet.frames - std::min(q->skip, s.packet.frames);
      if (kept > 0 && !s.hold_edge) {
        const double at = double(written) - q->skip;
        const double error = (at - s.belongs) / kRate;
        // The first seconds are placed before the drift is known.
        if (std::abs(error) > std::abs(r.worst_error)) r.worst_error = error;
        r.end_error = error;
        started = true;
      }
      written += kept;
      written = std::uint64_t(std::int64_t(written) + (kept ? q->correction : 0));
      ++placed;
    }
  };
  for (const Sent& s : sent) {
    placement.add(s.packet);
    drain(false);
  }
  drain(true);
  r.silence_seconds = silence_inside;
  r.drift = placement.drift_seconds();
  if (!r.failure.empty()) return r;
  if (placed != sent.size()) return {.failure = "not every packet was placed"};
  // At most each loss plus 5 ms.
  const double most = lost + 0.005 * double(m.losses.size() + m.holds.size());
  if (silence_inside > most + 1e-9)
    r.failure = "silence of " + std::to_string(silence_inside) + " s for losses of " +
                std::to_string(lost) + " s";
  // A frame lies off by no more than the floors' noise, the changes of latency and the drift
  // of the first minute; with a saw-tooth timing as deep as a small loss, by that loss while
  // the packets around it wait on the wrong side of it.
  else if (std::abs(r.worst_error) > allowed + learning + (m.saw > 0.0 ? lost : 0.0))
    r.failure = "a frame lies " + std::to_string(r.worst_error * 1000) + " ms off";
  else if (std::abs(r.end_error) > allowed)
    r.failure = "the track ends " + std::to_string(r.end_error * 1000) + " ms off";
  // Never beyond what a device does.
  else if (std::abs(r.drift) > 300e-6 * m.seconds + 0.003)
    r.failure = "drift of " + std::to_string(r.drift) + " s followed";
  return r;
}

struct Row {
  const char* name;
  Meeting meeting;
  double silence;  // seconds of silence the track must hold inside, within 5 ms a loss
};

Meeting with(Meeting m, auto change) {
  change(m);
  return m;
}

TEST(TrackPlacement, TableOfServers) {
  const Meeting base{.seconds = 240.0};
  const Row rows[] = {
      {"latency step: every packet 20 ms later from 3 s on, the timing unmoved",
       with(base, [](Meeting& m) { m.latency_steps = {{3.0, 0.020}}; }), 0.0},
      {"latency step at 60 s, then falling back at 120 s",
       with(base, [](Meeting& m) { m.latency_steps = {{60.0, 0.020}, {120.0, -0.020}}; }),
       0.0},
      {"frame 0 judged 10 ms early: the first 2 s delivered 10 ms sooner",
       with(base, [](Meeting& m) { m.latency_steps = {{0.0, -0.010}, {2.0, 0.010}}; }), 0.0},
      {"frame 0 judged 20 ms early: the first 2 s delivered 20 ms sooner",
       with(base, [](Meeting& m) { m.latency_steps = {{0.0, -0.020}, {2.0, 0.020}}; }), 0.0},
      {"a floor wobbling 5 to 9 ms under load, nothing lost",
       with(base,
            [](Meeting& m) {
              m.floor_wobble = 0.009;
              m.wake_late = 0.030;
              m.on_time_every = 20;
            }),
       0.0},
      {"PipeWire: saw-tooth timing, 10 ms lost three times",
       with(base,
            [](Meeting& m) {
              m.saw = 0.015;
              m.saw_period = 0.7;
              m.period_frames = 1024;
              m.losses = {{30.0, 0.010}, {70.0, 0.010}, {150.0, 0.021}};
            }),
       0.041},
      {"PipeWire under load: 32 and 85 ms lost, timed only 1.5 s later",
       with(base,
            [](Meeting& m) {
              m.period_frames = 1920;
              m.wake_late = 0.008;
              m.on_time_every = 2;
              m.losses = {{40.0, 0.032}, {90.0, 0.085}};
              m.small_timing_late = 1.5;
            }),
       0.117},
      {"held 300 ms, the server keeping it", with(base, [](Meeting& m) { m.holds = {{60.0, 0.3}}; }),
       0.0},
      {"held 15 s, the server keeping 11 s: 4 s lost, timed 2 s late",
       with(base,
            [](Meeting& m) {
              m.holds = {{60.0, 15.0}};
              m.timing_late = 2.0;
            }),
       4.0},
      {"held 15 s, read back at ten times its pace: the audio after the hold joins the read-back",
       with(base,
            [](Meeting& m) {
              m.holds = {{60.0, 15.0}};
              m.readback = 10.0;
              m.timing_late = 2.0;
            }),
       4.0},
      {"starved 2 s, 120 ms late", with(base, [](Meeting& m) { m.starving = {{100.0, 2.0, 0.12}}; }),
       0.0},
      {"timing absent for the first 5 s, 200 ms wrong at first",
       with(base,
            [](Meeting& m) {
              m.untimed_until = 5.0;
              m.first_timing_off = -0.2;
            }),
       0.0},
      {"no timing at all, 2 s suspended",
       with(base,
            [](Meeting& m) {
              m.never_timed = true;
              m.losses = {{90.0, 2.0}};
            }),
       2.0},
      {"suspended 3 s, the timing telling", with(base, [](Meeting& m) { m.losses = {{90.0, 3.0}}; }),
       3.0},
      {"the stream reopened 300 ms later on another monitor",
       with(base, [](Meeting& m) { m.losses = {{45.0, 0.3, true}}; }), 0.3},
      {"200 ppm fast for two hours",
       with(base,
            [](Meeting& m) {
              m.seconds = 7200.0;
              m.ppm = 200.0;
              m.period_frames = 1920;
            }),
       0.0},
      {"80 ppm slow for two hours, a latency step every 10 minutes",
       with(base,
            [](Meeting& m) {
              m.seconds = 7200.0;
              m.ppm = -80.0;
              m.period_frames = 1920;
              for (int i = 1; i < 12; ++i)
                m.latency_steps.push_back({600.0 * i, i % 2 ? 0.015 : -0.015});
            }),
       0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = place(row.meeting, 7);
    EXPECT_EQ(r.failure, "");
    EXPECT_NEAR(r.silence_seconds, row.silence, 0.005 * (row.meeting.losses.size() + 1));
  }
}

// Seeds that once failed the property below, kept as rows: a reopened stream judged as a
// change of latency (1), a loss judged before its place was past the look-ahead (5, 79), a
// small loss placed among the late packets before it (21), a saw-tooth deeper than the loss
// (40), a suspend during a hold (95), a hold in the first seconds setting frame 0 (4, 118), a
// timing that tells a long loss late wrecking the drift (1204), a burst's first packet taken
// for the new floor (1552), a starved stretch read as drift (1593, 5424), a change of latency
// with no timing (205, 3865), a small loss with saw-tooth timing partly counted twice (12016,
// 26135, 29642). The seeds count from the meetings as random_meeting() draws them.
constexpr std::uint64_t kFailedSeeds[] = {1,     4,     5,     21,    40,    79,    95,
                                          118,   205,   1204,  1552,  1593,  3865,  5424,
                                          10323, 12016, 14252, 14430, 14519, 14552, 17593,
                                          22562, 26135, 29642};

Meeting random_meeting(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Meeting m;
  const bool long_one = seed % 400 == 0;
  m.seconds = long_one ? 7200.0 : 12.0 + unit(rng) * 170.0;
  const std::uint32_t periods[] = {480, 960, 1024, 1920};
  m.period_frames = long_one ? 1920 : periods[rng() % 4];
  m.ppm = (unit(rng) - 0.5) * 200.0;
  m.latency = unit(rng) * 0.03;
  m.wake_late = unit(rng) * 0.02;
  m.on_time_every = 1 + int(rng() % 12);
  m.timing_lead = unit(rng) * 0.04;
  if (unit(rng) < 0.3) {
    m.saw = unit(rng) * 0.015;
    m.saw_period = 0.3 + unit(rng) * 1.2;
  }
  if (unit(rng) < 0.2) m.untimed_until = unit(rng) * 5.0;
  if (unit(rng) < 0.2) m.first_timing_off = (unit(rng) - 0.5) * 0.4;
  if (unit(rng) < 0.05) m.never_timed = true;
  if (unit(rng) < 0.3) m.floor_wobble = unit(rng) * 0.003;
  // One event at a time: each starts 8 s or more after the last one ended (two within the
  // same look-ahead are one step to the arrivals, and cannot be told apart).
  std::vector<std::pair<double, double>> taken;
  const auto when = [&](double length = 0.0) {
    for (int tries = 0; tries < 20; ++tries) {
      // Judged from the seconds after it: not in the capture's last ones.
      const double at = 12.0 + unit(rng) * std::max(0.0, m.seconds - 20.0 - length);
      if (at + length + 8.0 > m.seconds) continue;
      if (std::none_of(taken.begin(), taken.end(), [&](const auto& t) {
            return at < t.second + 8.0 && at + length + 8.0 > t.first;
          })) {
        taken.emplace_back(at, at + length);
        return at;
      }
    }
    return 1e9;  // no room: the event never comes
  };
  if (unit(rng) < 0.3) m.latency_steps.push_back({when(), (unit(rng) - 0.5) * 0.04});
  if (unit(rng) < 0.3) {
    const double length = unit(rng) * 2.0;
    m.starving.push_back({when(length), length, unit(rng) * 0.15});
  }
  if (unit(rng) < 0.3) {
    m.timing_late = unit(rng) * 2.0;
    const double held = unit(rng) < 0.5 ? unit(rng) * 2.0 : 2.0 + unit(rng) * 14.0;
    m.buffer = 2.0 + unit(rng) * 9.0;
    if (unit(rng) < 0.5) m.readback = 5.0 + unit(rng) * 200.0;
    // Released before the end: a capture stopped while held reads nothing more.
    if (m.seconds > held + 30.0) m.holds.push_back({when(held), held});
  }
  if (unit(rng) < 0.3 && !m.never_timed) {
    // A quantum or more lost at the server, its timing telling.
    m.losses.push_back({when(), 0.010 + unit(rng) * 0.03});
  }
  if (unit(rng) < 0.1) {
    const double length = 0.3 + unit(rng) * 5.0;
    m.losses.push_back({when(length), length});
  }
  if (unit(rng) < 0.1) {
    const double length = 0.05 + unit(rng) * 1.0;
    m.losses.push_back({when(length), length, true});
  }
  std::sort(m.losses.begin(), m.losses.end(),
            [](const auto& a, const auto& b) { return a.at < b.at; });
  return m;
}

// Every meeting of the count (ZELMAR_PLACEMENT_MEETINGS; 10,000 unless set, 1,000 in the
// sanitised build) keeps the invariants; a failing seed is printed, and kept above once mended.
TEST(TrackPlacement, InvariantsHoldOnRandomMeetings) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitiser the placement runs some ten times slower.
  std::uint64_t count = 1'000;
#else
  std::uint64_t count = 10'000;
#endif
  if (const char* env = std::getenv("ZELMAR_PLACEMENT_MEETINGS")) count = std::strtoull(env, nullptr, 10);
  for (const std::uint64_t seed : kFailedSeeds) {
    const Result r = place(random_meeting(seed), seed);
    EXPECT_EQ(r.failure, "") << "seed " << seed;
  }
  int failures = 0;
  for (std::uint64_t seed = 1; seed <= count && failures < 10; ++seed) {
    const Result r = place(random_meeting(seed), seed);
    if (!r.failure.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ": " << r.failure;
    }
  }
}

}  // namespace
}  // namespace zelmar::system_audio
