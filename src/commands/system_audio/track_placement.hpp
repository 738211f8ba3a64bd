#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

namespace zelmar::system_audio {

// Where each packet of a loopback stream goes in the track, so that frame k of the track was
// delivered by the output at the capture's start plus k / rate on the monotonic clock.
//
// What the capture can see of a packet, and what moves it:
// - Its frames, counted. A stream hands out every frame its output played, in order, unless the
//   server lost some; so the frames counted since the start are the track's own clock, exact
//   and without noise, for as long as nothing is lost.
// - Its arrival at the capture thread (`arrived`). Never before the server delivered the audio,
//   usually a few milliseconds after, and late by anything when the thread was held or starved
//   (the packets the server kept meanwhile come in one burst, `after_wait` false). So the
//   lateness of arrivals against the counted frames (`late` below) is the server's delivery
//   line plus noise that only ever adds: its floor, over a second or more, is the delivery line.
// - The server's own timing (`ended`): when the packet's audio played by the server's clock
//   and position. Absent or hundreds of milliseconds wrong on a stream's first readings; on
//   PipeWire's pulse layer a saw-tooth of a few to tens of milliseconds; unaffected by how late
//   the thread reads. Its floor over a second or more, against the counted frames, moves only
//   when the output's position moves: by drift, and by a loss that the server accounts.
//
// How real events move these:
// - The reader held shorter than the server keeps audio: arrivals late, then a burst; the
//   frames continue; the arrivals' floor comes back to where it was. Nothing to do.
// - The reader held longer, or a server-side loss: frames missing. The arrivals' floor steps
//   up by the loss and stays there; the server's timing steps by as much, maybe seconds late
//   (PulseAudio after a long hold) or gradually (PipeWire shows about a half within 5 s). A
//   loss is the one event that moves both floors the same way. What the server kept for a
//   held reader is the oldest audio of the hold, and comes first, faster than it plays:
//   PulseAudio's seconds of it in a burst that the audio played after the reader's return
//   joins (on two busy CPUs the read-back takes up to a second), PipeWire's few packets one a
//   wake-up, timed on the old line. Across that join the frames, the arrivals and the timing
//   all run on without a mark; only the moment the reader came back tells where it lies. Under
//   load PipeWire loses quantum after quantum for seconds, so the floor climbs in pieces.
// - A latency change with nothing lost (a server that reconfigured its fragments): the
//   arrivals' floor steps up or down and stays; the timing does not move.
// - The server's timing stepping alone (it reconfigured its own latency): the arrivals do not
//   move.
// - Clock drift: the output's clock runs tens of ppm off the monotonic one; both floors slide
//   together, a millisecond or two a minute.
// - A suspended output: nothing delivered for a while, then frames continue: both floors step
//   up by the time it was suspended, as for a loss.
// - A stream the device reopened on another monitor (`discontinuity`): the frames do not follow
//   the last ones at all; only the times tell how long played in between.
// - A starved thread: late arrivals for a while, the timing unmoved; the floor comes back.
//
// So a packet is "lost" before another only when, at that place, the arrivals' floor steps up
// and stays up (seen over the seconds after it) and the server's timing bears it out (steps by
// a half of it or more, and by more than its wobble); or the step is far beyond any latency a
// server keeps; or it comes after a burst read back from a held reader (nothing but a loss
// leaves the new audio later than the count; the timing read in the read-back still runs on
// the kept audio's); or the stream was reopened. Everything else is "late" and moves nothing.
// The track counts frames from an anchor, taken from the arrivals' floor once the stream has
// settled; the silence of each loss moves the line (the next step is measured from the floor
// before it, never from below that line, so no piece of a climb is counted twice), and drift
// is followed by single frames repeated or dropped, as far as both floors' lines agree it
// moved.
//
// What this cannot tell: a loss that the timing never shows (or a stream without timing, and a
// loss under `kUntimedLossSeconds`) is taken for a change of latency and leaves the track
// early by it; a loss smaller than the floors' wobble (`kStepSeconds`) is not seen at all;
// where the timing is a saw-tooth as deep as the loss, or shows it only later (PipeWire, a
// second and more) while the packets just before it came late by about as much, the silence
// may stand a few packets or that second off its place; a loss inside a packet goes before
// the packet; and after a hold, where the kept audio ends in the read-back is known only to
// within the packet that played when the reader came back, and the new floor's wobble, so the
// silence may stand a packet off either way.
//
// Invariants of the placement, by construction:
// - Nothing it did is evidence: every measurement is of arrivals and timings against frames
//   counted from the stream, never against the track; fills and corrections have no way back
//   into what is measured.
// - Silence goes in only for a loss shown as above, of the size the arrivals' floor stepped by,
//   before the first packet that shows the new floor (after the burst of audio the server kept,
//   and where the timing stepped); each step is judged once.
// - A step, fall or wobble of arrivals or of timing alone adds no silence and no drift.
// - The drift followed is at most `kMostPpm` of the time since the anchor, never more than both
//   floors show, and corrected no faster than `kCorrectionPpm`; the error therefore stays within
//   the dead band plus the floors' own wobble over hours.
//
// The packets come in through add() and go out, in order, through next(): each with the
// silence before it, the frames of its start to leave out, and the frames to repeat or drop.
class TrackPlacement {
 public:
  explicit TrackPlacement(std::uint32_t sample_rate)
      : rate_(sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate)) {}

  // What the thread knows of one packet.
  struct Packet {
    // Seconds since the capture's start, on the monotonic clock.
    double arrived = 0.0;
    std::uint32_t frames = 0;
    // When the server says the packet's audio ended, in seconds since the start; none when it
    // cannot tell.
    std::optional<double> ended;
    // The first packet read after the thread waited (the others of a wake-up were waiting).
    bool after_wait = true;
    // The device reopened its stream before this packet: its frames do not follow the last.
    bool discontinuity = false;
  };

  struct Placed {
    // Frames of silence before the packet.
    std::uint64_t silence = 0;
    // Frames of its start to leave out: audio played before the capture began, or audio of a
    // reopened stream that overlaps what the track already holds.
    std::uint32_t skip = 0;
    // Frames to repeat (> 0) or drop (< 0) in the rest, never more than a half of them.
    std::int64_t correction = 0;
    // Frames the stream lost just before the packet (the silence holds them).
    std::uint64_t lost = 0;
  };

  void add(const Packet& packet) {
    const double end = static_cast<double>(counted_ + packet.frames) / rate_;
    Pending p{.seq = next_seq_++,
              .arrived = packet.arrived,
              .first = counted_,
              .frames = packet.frames,
              .late = packet.arrived - end - arrival_base_,
              .timing = packet.ended ? std::optional(*packet.ended - end - timing_base_)
                                     : std::nullopt,
              .after_wait = packet.after_wait,
              .discontinuity = packet.discontinuity};
    counted_ += packet.frames;
    // Packets read back in one wake-up with more than a few others: the thread was held, and
    // they came as late as that.
    wake_packets_ = packet.after_wait ? 1 : wake_packets_ + 1;
    if (packet.after_wait) wake_first_ = p.seq;
    if (wake_packets_ >= kBurstPackets)
      for (auto it = pending_.rbegin(); it != pending_.rend() && it->seq >= wake_first_; ++it)
        it->burst = true;
    if (wake_packets_ >= kBurstPackets) p.burst = true;
    if (!first_arrival_) first_arrival_ = packet.arrived;
    latest_arrival_ = std::max(latest_arrival_, packet.arrived);
    pending_.push_back(p);
    if (anchored_) push_after(pending_.back());
  }

  // The oldest waiting packet's place, once `kLookAheadSeconds` of arrivals came after it, or
  // at once when `finishing` (the capture ends; nothing more will come).
  std::optional<Placed> next(bool finishing) {
    if (pending_.empty()) return std::nullopt;
    // Arrivals that span `kAfterSpanSeconds` past the gap after the head: a burst read back
    // after a hold all arrives at once, and only what comes after it shows the floor.
    const double head_arrived = pending_.front().arrived;
    while (after_begin_ < pending_.size() &&
           pending_[after_begin_].arrived < head_arrived + kAfterGapSeconds)
      ++after_begin_;
    const bool seen_ahead =
        latest_arrival_ - head_arrived >= kLookAheadSeconds && after_begin_ < pending_.size() &&
        latest_arrival_ - pending_[after_begin_].arrived >= kAfterSpanSeconds;
    if (!finishing && !seen_ahead) return std::nullopt;
    if (!finishing && !anchored_ && latest_arrival_ - *first_arrival_ < kSettlingSeconds)
      return std::nullopt;
    if (!anchored_) anchor();
    evict_after(pending_.front().arrived);
    if (seen_ahead) {
      const auto later = late_arrival_.floor();
      const auto after = after_arrival_.floor();
      if (later && after && *after >= *later - kSettledStepSeconds)
        judge_step(after, after_timing_.floor(), false);
    } else {
      // The capture ends: what is left is all the evidence there will be; only a step no
      // latency explains is judged on it.
      std::optional<double> arrival, timing;
      for (const Pending& p : pending_) {
        arrival = std::min(arrival.value_or(p.late), p.late);
        if (p.timing) timing = std::min(timing.value_or(*p.timing), *p.timing);
      }
      judge_step(arrival, timing, true);
    }

    const Pending head = pending_.front();
    Placed out;
    if (!steps_.empty() && steps_.front().seq == head.seq) {
      const Step step = steps_.front();
      steps_.pop_front();
      if (step.loss > 0.0) {
        const auto frames = std::llround(step.loss * rate_);
        offset_ += frames;
        out.lost = static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
      } else if (step.overlap > 0.0) {
        offset_ -= std::llround(step.overlap * rate_);
      }
    }
    const std::int64_t at = static_cast<std::int64_t>(head.first) + offset_ + corrected_;
    const auto reached = static_cast<std::int64_t>(written_);
    if (at > reached) out.silence = static_cast<std::uint64_t>(at - reached);
    if (at < reached)
      out.skip = static_cast<std::uint32_t>(std::min<std::int64_t>(reached - at, head.frames));
    // Silence never stands for more than the loss it was measured for.
    out.lost = std::min(out.lost, out.silence);
    note_placed(head);
    const std::uint32_t kept = head.frames - out.skip;
    out.correction = kept == 0 ? 0 : correction(kept);
    written_ += out.silence + kept;
    written_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(written_) + out.correction);
    pending_.pop_front();
    if (after_begin_ > 0) --after_begin_;
    return out;
  }

  // The drift the placement follows now, in seconds of track since the anchor (> 0: the
  // output runs slow); for diagnostics and tests.
  double drift_seconds() const { return static_cast<double>(corrected_) / rate_; }

 private:
  // Each rule's constant, as the rule it encodes.
  //
  // A packet is placed once this much of later arrivals bears on it: a step that lasts this
  // long is a step, not a late wake-up (a busy desktop keeps a thread off its CPU for up to a
  // second or two), and a server that times a loss late has shown it by then (PulseAudio after
  // a long hold within 2 s; PipeWire half of it within 5 s).
  static constexpr double kLookAheadSeconds = 6.0;
  // The floor after a place is judged from the arrivals that came this long after it and
  // later: past the burst of a held thread and the late wake-ups of a starved one...
  static constexpr double kAfterGapSeconds = 1.0;
  // ...and spans at least this much of arrivals.
  static constexpr double kAfterSpanSeconds = 2.0;
  // The server's timing of the last this much of the look-ahead tells where it stands after a
  // step: longer than a period of PipeWire's saw-tooth, so that its floor is the saw-tooth's.
  static constexpr double kTimingTellsSeconds = 1.6;
  // A step inside the window after the gap is not judged yet: its later part, from this long
  // after the head, has to stand within `kSettledStepSeconds` of its floor (else the floor is
  // that of the packets before a step still ahead, read late, and the head comes closer to the
  // step first).
  static constexpr double kLateAfterSeconds = 2.5;
  static constexpr double kSettledStepSeconds = 0.002;
  // The floor before a place: the packets placed in this much time before it. Longer than the
  // period of PipeWire's saw-tooth timing, so its floor is that of the saw-tooth.
  static constexpr double kBeforeSeconds = 2.0;
  // Frame 0 is anchored on the floor of the arrivals from `kSettledFromSeconds` to
  // `kSettlingSeconds` after the first: a stream's first seconds run with other fragments and
  // timing (PulseAudio hands out 40 ms fragments 20 ms early for its first 2 s, and times its
  // first packets 200 ms off). The first packets wait that long for their place.
  static constexpr double kSettledFromSeconds = 3.0;
  static constexpr double kSettlingSeconds = 10.0;
  // A wake-up that reads this many packets or more found them waiting: the thread was held.
  static constexpr int kBurstPackets = 4;
  // A floor that moves by less than this is the server's rhythm and wobble: no step at all
  // (PulseAudio's arrivals on busy CPUs wobble by 4 to 7 ms between one second and the next;
  // PipeWire loses a quantum, 10 ms and more, at a time).
  static constexpr double kStepSeconds = 0.008;
  // A step half as large again is no wobble.
  static constexpr double kClearStepSeconds = 0.012;
  // The server's timing bears a step of the arrivals out when it moved by at least this share
  // of it (and by a step itself)...
  static constexpr double kTimingShowsShare = 0.5;
  // ...and agrees with it when it moved by as much, within this or a quarter of the step (its
  // saw-tooth and its rounding).
  static constexpr double kAgreeSeconds = 0.003;
  static constexpr double kAgreeShare = 0.25;
  // No server changes its latency by this much: a step this large is a loss by itself (a long
  // hold or a suspended output whose timing does not tell).
  static constexpr double kNoLatencyStepSeconds = 0.25;
  // A stream without timing has only its arrivals: a step this large is taken for a loss.
  static constexpr double kUntimedLossSeconds = 0.05;
  // A packet within this much of the new floor came on time for it: it is new audio.
  static constexpr double kOnTimeSeconds = 0.015;
  // After a long step, a late wake-up of up to this much still counts as on time; a burst read
  // back after a hold comes later by the audio the server kept (half a second and more).
  static constexpr double kLateOnTimeSeconds = 0.1;
  // The drift's evidence: the floors of each stretch this long...
  static constexpr double kStretchSeconds = 1.0;
  // ...fitted by a line over this much of the recent past...
  static constexpr double kFitSeconds = 300.0;
  // ...leaving out a stretch whose floor lies this far above the last one, as a thread
  // starved for all of it leaves it...
  static constexpr double kStarvedSeconds = 0.015;
  // ...leaving out the stream's first seconds, in which a server settles its latency and its
  // timing (on PulseAudio both move by up to 20 ms in the first 10 s)...
  static constexpr double kDriftSettlingSeconds = 15.0;
  // ...and believed once they span this much.
  static constexpr double kShortestFitSeconds = 90.0;
  // The fastest a real output's clock runs off the monotonic one (crystals are within
  // ±100 ppm; this is three times that): drift beyond it is not drift.
  static constexpr double kMostPpm = 300.0;
  // Single frames repeated or dropped at most this often: enough to catch up with any real
  // drift, too rarely to be heard.
  static constexpr double kCorrectionPpm = 500.0;
  // The track is brought back to the drift once off it by more than this, until within the
  // second: the floors' own noise is about a millisecond, so a smaller error is not evidence.
  static constexpr double kDeadBandSeconds = 0.002;
  static constexpr double kSettledBandSeconds = 0.0005;

  struct Pending {
    std::uint64_t seq;
    double arrived;
    // The packet's first frame as counted from the stream's start.
    std::uint64_t first;
    std::uint32_t frames;
    // Seconds the packet's end arrived after the counted frames put it, less the steps and the
    // anchor recognised so far; and the same of the server's timing.
    double late;
    std::optional<double> timing;
    bool after_wait;
    bool discontinuity;
    // Read back in a burst, with `kBurstPackets` or more in one wake-up.
    bool burst = false;
  };

  // A step of the floors recognised at the packet `seq`.
  struct Step {
    std::uint64_t seq;
    // Seconds of silence before it (a loss), or of its start that the track already holds.
    double loss = 0.0;
    double overlap = 0.0;
  };

  // The least of a sliding window of values, oldest first.
  class WindowFloor {
   public:
    void push(double at, double value) {
      while (!points_.empty() && points_.back().value >= value) points_.pop_back();
      points_.push_back({at, value});
    }
    void evict_before(double at) {
      while (!points_.empty() && points_.front().at < at) points_.pop_front();
    }
    void clear() { points_.clear(); }
    std::optional<double> floor() const {
      if (points_.empty()) return std::nullopt;
      return points_.front().value;
    }

   private:
    struct Point {
      double at;
      double value;
    };
    std::deque<Point> points_;
  };

  // A least-squares line through the points of the last `kFitSeconds`, kept as sums near them.
  class FitLine {
   public:
    void add(double at, double value) {
      if (points_.empty()) base_ = at;
      points_.push_back({at, value});
      account(points_.back(), 1.0);
      while (at - points_.front().at > kFitSeconds) {
        account(points_.front(), -1.0);
        points_.pop_front();
      }
      if (points_.front().at - base_ > 60.0) {
        base_ = points_.front().at;
        sums_ = {};
        for (const Point& p : points_) account(p, 1.0);
      }
    }
    double span() const { return points_.empty() ? 0.0 : points_.back().at - points_.front().at; }
    // The line's value at `at`.
    // Change a second.
    double slope() const {
      const double n = sums_.n;
      if (n < 2) return 0.0;
      const double mean_x = sums_.x / n, mean_y = sums_.y / n;
      const double spread = sums_.xx - n * mean_x * mean_x;
      return spread > 1e-9 ? (sums_.xy - n * mean_x * mean_y) / spread : 0.0;
    }

   private:
    struct Point {
      double at;
      double value;
    };
    void account(const Point& p, double sign) {
      const double x = p.at - base_;
      sums_.n += sign;
      sums_.x += sign * x;
      sums_.y += sign * p.value;
      sums_.xx += sign * x * x;
      sums_.xy += sign * x * p.value;
    }
    std::deque<Point> points_;
    struct {
      double n = 0, x = 0, y = 0, xx = 0, xy = 0;
    } sums_;
    double base_ = 0.0;
  };

  // Frame 0's place: the floor of the arrivals in the settled end of the first look-ahead. The
  // timing of packets before that stretch is not used at all.
  void anchor() {
    anchored_ = true;
    const double from = *first_arrival_ + kSettledFromSeconds;
    const double until = *first_arrival_ + kSettlingSeconds;
    const auto settled = [&](const Pending& p) { return p.arrived >= from && p.arrived <= until; };
    const bool any_settled = std::any_of(pending_.begin(), pending_.end(), settled);
    double arrival = std::numeric_limits<double>::infinity();
    std::optional<double> timing;
    for (const Pending& p : pending_) {
      // A capture shorter than the settling, or held through it, has only what came.
      if (any_settled && !settled(p)) continue;
      arrival = std::min(arrival, p.late);
      if (p.timing) timing = std::min(timing.value_or(*p.timing), *p.timing);
    }
    arrival_base_ = arrival;
    timing_base_ = timing.value_or(0.0);
    offset_ = std::llround(arrival * rate_);
    anchored_at_ = pending_.front().arrived;
    for (Pending& p : pending_) {
      p.late -= arrival_base_;
      if (p.timing && (p.arrived < from || !timing)) p.timing.reset();
      if (p.timing) *p.timing -= timing_base_;
    }
    rebuild_after();
  }

  void push_after(const Pending& p) {
    after_arrival_.push(p.arrived, p.late);
    late_arrival_.push(p.arrived, p.late);
    if (p.timing) after_timing_.push(p.arrived, *p.timing);
  }
  // The arrivals after the head's gap; the timing of the last `kTimingTellsSeconds` of them
  // (a server may time a loss some seconds late).
  void evict_after(double head_arrived) {
    after_arrival_.evict_before(head_arrived + kAfterGapSeconds);
    late_arrival_.evict_before(head_arrived + kLateAfterSeconds);
    after_timing_.evict_before(
        std::max(head_arrived + kAfterGapSeconds, latest_arrival_ - kTimingTellsSeconds));
  }
  void rebuild_after() {
    after_arrival_.clear();
    late_arrival_.clear();
    after_timing_.clear();
    for (const Pending& p : pending_) push_after(p);
    evict_after(pending_.front().arrived);
  }

  // Looks at the head for a step of the arrivals' floor between the packets placed just before
  // it and those that came a second and more after it; recognises it (a loss, an overlap or a
  // change of latency) at the packet where the new floor starts, so that it is judged once.
  void judge_step(std::optional<double> after, std::optional<double> after_timing,
                  bool only_large) {
    const Pending& head = pending_.front();
    if (!steps_.empty() || head.arrived < quiet_until_) return;
    const auto before = before_arrival_.floor();
    if (!before || !after) return;
    // A loss once placed moved the line the arrivals are measured from. In the look-ahead after
    // it (too short for drift to move the floor), a floor before the head below that line is
    // of audio that came before a step placed ahead of it (PipeWire loses quantum after
    // quantum for seconds): a rise from there would count the step twice.
    const double line = head.arrived < lost_at_ + kLookAheadSeconds
                            ? latency_moved_ + (paced_ ? drift_ : 0.0)
                            : -std::numeric_limits<double>::infinity();
    const double rise =
        *after > *before ? std::max(*after - std::max(*before, line), 0.0) : *after - *before;
    std::optional<double> timing_rise;
    if (before_timing_.floor() && after_timing)
      timing_rise = *after_timing - *before_timing_.floor();

    // A reopened stream: the new stream's floor against the old one is the time between them.
    for (std::size_t i = 0; i < pending_.size() && i <= after_begin_; ++i) {
      const Pending& p = pending_[i];
      if (!p.discontinuity) continue;
      recognise({.seq = p.seq,
                 .loss = std::max(rise, 0.0),
                 .overlap = std::max(-rise, 0.0)},
                rise, timing_rise.value_or(rise));
      // The new stream's timing is another line: its drift is learnt afresh.
      timing_fit_ = FitLine();
      return;
    }
    if (std::abs(rise) < (only_large ? kNoLatencyStepSeconds : kStepSeconds)) return;
    const NewFloor start = rise > 0.0 ? first_at_new_floor(*after, rise)
                                      : NewFloor{.seq = first_below(*before, rise)};
    std::uint64_t at = start.seq;
    bool loss = false;
    if (rise >= kNoLatencyStepSeconds || start.after_hold) {
      // A reader held past what the server keeps for it finds the new audio later than the
      // count by what the server lost; the server's timing, read in the read-back, still runs
      // on the kept audio's.
      loss = true;
    } else if (rise > 0.0 && timing_rise) {
      // Both floors stepped. Under load each wobbles by a few milliseconds; a change of latency
      // leaves the timing where it was; and PipeWire's timing shows a loss only gradually,
      // about a half of it within seconds.
      loss = *timing_rise >= std::max(kStepSeconds, rise * kTimingShowsShare);
      // A small loss hides among the late arrivals just before it; the server's timing, which
      // stepped with it, tells where it lies: past the middle of this step (the timing's floor
      // at the end of the look-ahead may show a larger step still ahead, a hold after it).
      // Never after a packet that is surely new audio, however little the timing shows yet
      // (PipeWire's may show a loss only a second or more later).
      if (loss) {
        at = first_timed_past(*before_timing_.floor() + std::min(*timing_rise, rise) / 2.0,
                              *after, rise);
        if (start.surely_new) at = std::min(at, start.seq);
      }
    } else if (rise > 0.0 && !timed_) {
      loss = rise >= kUntimedLossSeconds;
    }
    if (loss) {
      // The loss is what the arrivals' floor stepped by: the timing may show it late or only
      // in part.
      const double lost = rise;
      // The timing of a long loss may tell it only seconds later: it is taken to move as the
      // arrivals did unless it already agrees.
      const bool timing_agrees =
          timing_rise && std::abs(*timing_rise - rise) <= std::max(kAgreeSeconds, rise * kAgreeShare);
      recognise({.seq = at, .loss = lost}, rise, timing_agrees ? *timing_rise : rise);
      return;
    }
    // A change of latency (or of the timing alone) moves nothing; it is judged once: the next
    // judgement waits until the floor before the head no longer holds the old level.
    for (const Pending& p : pending_)
      if (p.seq == at) quiet_until_ = p.arrived + kBeforeSeconds;
    // The drift's evidence is the arrivals' line without it, once it is clearly more than the
    // floor's wobble (which the fit averages out, and the timing's line checks); without any
    // timing, without every step judged. A fall counts only below the floor the fit last
    // took: after a starved stretch the floor before the head stood above it, and only seems
    // to fall.
    const double clear = timed_ ? kClearStepSeconds : kStepSeconds;
    const bool below_the_line = last_floor_ && *after - latency_moved_ < *last_floor_ - clear / 2.0;
    if (std::abs(rise) < kNoLatencyStepSeconds &&
        (rise >= clear || (rise <= -clear && below_the_line)))
      latency_steps_.push_back({.seq = at, .loss = rise});
  }

  // Takes the step out of everything measured from packet `step.seq` on, and keeps it for the
  // placement when it is a loss or an overlap.
  void recognise(const Step& step, double arrival_step, double timing_step) {
    // Timings that do not show the step yet (a server that times a long loss late) are no
    // timing at all.
    const std::optional<double> timing_before = before_timing_.floor();
    for (Pending& p : pending_) {
      if (p.seq < step.seq) continue;
      p.late -= arrival_step;
      if (p.timing) *p.timing -= timing_step;
      if (p.timing && timing_before && *p.timing < *timing_before - std::abs(timing_step) / 2.0)
        p.timing.reset();
    }
    arrival_base_ += arrival_step;
    timing_base_ += timing_step;
    rebuild_after();
    // The floor before the next step is judged from packets after this one, and after any
    // that now lie far below the line (the step was placed before them; they came before it).
    const double below = before_arrival_.floor().value_or(0.0) - std::abs(arrival_step) / 2.0;
    for (const Pending& p : pending_)
      if (p.seq == step.seq || (p.seq > step.seq && p.late < below))
        quiet_until_ = std::max(quiet_until_, p.arrived + kBeforeSeconds);
    if (step.loss > 0.0 || step.overlap > 0.0) steps_.push_back(step);
    if (step.loss > 0.0)
      for (const Pending& p : pending_)
        if (p.seq == step.seq) lost_at_ = p.arrived;
  }

  // Where a rise of the floor to `after` starts: after the last packet that came near the old
  // floor (below the middle of the step), at the first packet of new audio.
  // A packet that comes on time for the new floor is new audio: nothing was kept for the
  // reader. Otherwise the reader was held, and what comes first is the audio the server kept
  // for it, read back faster than it plays; the audio played after the server lost some joins
  // that read-back behind it, and neither the arrivals nor the timing (both continuous across
  // it) tell where. What tells is when the reader came back (the first packet of the
  // read-back arrived): the server's queue then held only audio from before the loss, so a
  // packet is new audio exactly when it had not yet played by then, that is when, had it
  // arrived at that moment, it would have come before the new floor. (PulseAudio keeps the
  // oldest audio of a hold and hands it out in one burst that new audio then joins; PipeWire
  // keeps a few packets and hands them out one a wake-up.)
  struct NewFloor {
    std::uint64_t seq;
    // What came first was read back after a hold.
    bool after_hold = false;
    // What came first after the old floor's last came on time for the new floor, and later
    // than any packet of the old floor came: new audio, whatever the timing shows.
    bool surely_new = false;
  };
  NewFloor first_at_new_floor(double after, double rise) const {
    std::size_t from = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (pending_[i].late < after - rise / 2.0) from = i + 1;
    if (from >= pending_.size()) return {.seq = pending_.back().seq};
    // On time, as far as a step of this size can tell: a read-back after a hold begins with
    // the oldest audio kept, which comes as late as the hold, far above the new floor.
    const double on_time = std::clamp(rise / 4.0, kOnTimeSeconds, kLateOnTimeSeconds);
    if (pending_[from].late <= after + on_time) {
      // Later than any packet of the old floor came, by more than its wobble: new audio.
      const double ceiling = -before_ceiling_.floor().value_or(-after);
      return {.seq = pending_[from].seq,
              .surely_new = pending_[from].late >= ceiling + kStepSeconds / 2.0};
    }
    const double back = pending_[from].arrived;
    // Read back in a burst: the reader was held (otherwise it only woke late).
    const bool held = pending_[from].burst;
    for (std::size_t i = from; i < pending_.size(); ++i) {
      const Pending& p = pending_[i];
      // Played after the return, within half a packet: the last packet kept ended a packet
      // before the first new one began, and the new floor's wobble may move either.
      const bool played_after_return =
          p.late - (p.arrived - back) < after + double(p.frames) / rate_ / 2.0;
      // A packet the reader waited for, on time: the read-back was over.
      const bool waited_for = p.after_wait && p.late <= after + kOnTimeSeconds;
      if (played_after_return || waited_for) return {.seq = p.seq, .after_hold = held};
    }
    return {.seq = pending_.back().seq, .after_hold = held};
  }
  // The first packet from which on every timing stands above `level`, and not before the last
  // packet that arrived near the old floor.
  std::uint64_t first_timed_past(double level, double after, double rise) const {
    std::size_t from = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (pending_[i].late < after - rise / 2.0 ||
          (pending_[i].timing && *pending_[i].timing < level))
        from = i + 1;
    return pending_[std::min(from, pending_.size() - 1)].seq;
  }
  // Where a fall below `before` starts: the first packet below it by half of the fall.
  std::uint64_t first_below(double before, double rise) const {
    for (const Pending& p : pending_)
      if (p.late < before + rise / 2.0) return p.seq;
    return pending_.front().seq;
  }

  // Keeps the head's floors for the steps to come and the drift; a packet of a burst is
  // evidence of neither.
  void note_placed(const Pending& head) {
    if (head.burst) return;
    while (!latency_steps_.empty() && latency_steps_.front().seq <= head.seq) {
      latency_moved_ += latency_steps_.front().loss;
      latency_steps_.pop_front();
    }
    const double level = head.late - latency_moved_;
    before_arrival_.push(head.arrived, head.late);
    before_arrival_.evict_before(head.arrived - kBeforeSeconds);
    before_ceiling_.push(head.arrived, -head.late);
    before_ceiling_.evict_before(head.arrived - kBeforeSeconds);
    if (head.timing) {
      timed_ = true;
      before_timing_.push(head.arrived, *head.timing);
    }
    before_timing_.evict_before(head.arrived - kBeforeSeconds);
    if (!stretch_ || head.arrived - stretch_->first >= kStretchSeconds) {
      if (stretch_ && stretch_->first - anchored_at_ >= kDriftSettlingSeconds) {
        // A stretch whose floor stands far above the last one was starved all through: no
        // floor. One far below it shows that those before were: they are dropped.
        if (last_floor_ && stretch_->arrival < *last_floor_ - kStarvedSeconds)
          arrival_fit_ = FitLine();
        if (!last_floor_ || stretch_->arrival < *last_floor_ + kStarvedSeconds) {
          arrival_fit_.add(stretch_->first, stretch_->arrival);
          last_floor_ = stretch_->arrival;
        }
        if (stretch_->timing) timing_fit_.add(stretch_->first, *stretch_->timing);
        follow_pace(head.arrived);
      }
      stretch_ = Stretch{.first = head.arrived, .arrival = level, .timing = std::nullopt};
    }
    stretch_->arrival = std::min(stretch_->arrival, level);
    if (head.timing) stretch_->timing = std::min(stretch_->timing.value_or(*head.timing), *head.timing);
  }

  // The output's pace against the monotonic clock (seconds of delivery a second, > 0: slow),
  // as far as both floors agree, within what a real device can do; 0 until they span enough.
  double pace() const {
    if (arrival_fit_.span() < kShortestFitSeconds) return 0.0;
    double pace = arrival_fit_.slope();
    if (timed_) {
      if (timing_fit_.span() < kShortestFitSeconds) return 0.0;
      const double by_timing = timing_fit_.slope();
      pace = (by_timing > 0.0) != (pace > 0.0)
                 ? 0.0
                 : std::copysign(std::min(std::abs(pace), std::abs(by_timing)), pace);
    }
    return std::clamp(pace, -kMostPpm * 1e-6, kMostPpm * 1e-6);
  }

  // Moves the drift to `now` at the present pace; the first pace known, from
  // `kShortestFitSeconds` of floors, stands for the time since the anchor as well.
  void follow_pace(double now) {
    const double p = pace();
    if (p != 0.0 && !paced_) {
      paced_ = true;
      drift_ = p * (now - anchored_at_);
    } else {
      drift_ += p * (now - drift_at_);
    }
    drift_at_ = now;
  }

  // Frames to repeat or drop in `frames`: toward the drift, once off it by more than the dead
  // band, no faster than `kCorrectionPpm`.
  std::int64_t correction(std::uint32_t frames) {
    const double left = drift_ * rate_ - static_cast<double>(corrected_);
    if (std::abs(left) < rate_ * kSettledBandSeconds) correcting_ = false;
    if (std::abs(left) > rate_ * kDeadBandSeconds) correcting_ = true;
    if (!correcting_) {
      owed_ = 0.0;
      return 0;
    }
    const double most = frames * kCorrectionPpm * 1e-6;
    owed_ += std::clamp(left, -most, most);
    auto whole = static_cast<std::int64_t>(owed_);
    whole = std::clamp<std::int64_t>(whole, -std::int64_t{frames / 2}, std::int64_t{frames / 2});
    owed_ -= static_cast<double>(whole);
    corrected_ += whole;
    return whole;
  }

  struct Stretch {
    double first;
    double arrival;
    std::optional<double> timing;
  };

  double rate_;
  std::deque<Pending> pending_;
  std::uint64_t next_seq_ = 0;
  // The packets read in the present wake-up so far, and the first of them.
  int wake_packets_ = 0;
  std::uint64_t wake_first_ = 0;
  std::uint64_t counted_ = 0;
  std::optional<double> first_arrival_;
  double latest_arrival_ = 0.0;
  // What has been taken out of the lateness of packets still to come: the anchor and every
  // step recognised.
  double arrival_base_ = 0.0;
  double timing_base_ = 0.0;
  bool timed_ = false;
  // Once anchored: counted frame n lies at n + offset_ + corrected_ of the track, and the track
  // has reached written_. offset_ moves only by a loss's silence or a reopened stream's overlap.
  bool anchored_ = false;
  double anchored_at_ = 0.0;
  std::int64_t offset_ = 0;
  std::int64_t corrected_ = 0;
  std::uint64_t written_ = 0;
  std::deque<Step> steps_;
  // The first waiting packet that arrived `kAfterGapSeconds` after the head.
  std::size_t after_begin_ = 0;
  WindowFloor before_arrival_, before_timing_, after_arrival_, after_timing_, late_arrival_;
  // The latest arrival of the packets placed in `kBeforeSeconds` (its lateness negated).
  WindowFloor before_ceiling_;
  std::optional<Stretch> stretch_;
  FitLine arrival_fit_, timing_fit_;
  // The floor of the last stretch the arrivals' fit took.
  std::optional<double> last_floor_;
  // The drift followed (seconds of delivery since the anchor), and when it was last moved.
  double drift_ = 0.0;
  double drift_at_ = 0.0;
  bool paced_ = false;
  // Changes of latency judged, from the packet where each starts, and their sum up to the head.
  std::deque<Step> latency_steps_;
  double latency_moved_ = 0.0;
  // Where the last loss was placed.
  double lost_at_ = -std::numeric_limits<double>::infinity();
  // No step is judged before then (one was just judged).
  double quiet_until_ = -std::numeric_limits<double>::infinity();
  bool correcting_ = false;
  double owed_ = 0.0;
};

}  // namespace zelmar::system_audio

