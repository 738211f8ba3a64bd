#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
namespace zelmar::system_audio {

// A least-squares line through the points of the last `window` seconds: follows a steady
// change without lag and averages a wobble out.
class RecentLine {
 public:
  explicit RecentLine(double window) : window_(window) {}

  void add(double at, double value) {
    if (points_.empty()) base_ = at;
    points_.push_back({at, value});
    account(points_.back(), 1.0);
    while (at - points_.front().at > window_) {
      account(points_.front(), -1.0);
      points_.pop_front();
    }
    // The sums are kept near the points, so that hours of captured audio cost them no precision.
    if (points_.front().at - base_ > kRebaseSeconds) {
      base_ = points_.front().at;
      sums_ = {};
      for (const Point& p : points_) account(p, 1.0);
    }
  }

  double span() const { return points_.empty() ? 0.0 : points_.back().at - points_.front().at; }
  double first_at() const { return points_.front().at; }

  // Change per second.
  double slope() const {
    if (sums_.n < 2) return 0.0;
    const double mean_x = sums_.x / sums_.n;
    const double mean_y = sums_.y / sums_.n;
    const double spread = sums_.xx - sums_.n * mean_x * mean_x;
    return spread > 1e-9 ? (sums_.xy - sums_.n * mean_x * mean_y) / spread : 0.0;
  }

 private:
  static constexpr double kRebaseSeconds = 60.0;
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

  double window_;
  std::deque<Point> points_;
  struct {
    double n = 0, x = 0, y = 0, xx = 0, xy = 0;
  } sums_;
  double base_ = 0.0;
};

// The line under the points of the last `window` seconds that lies closest to them: a line
// through the lowest of them. A wobble that falls back to the same floor leaves it level, where
// a line through all the points would take each rise for a trend.
class FloorLine {
 public:
  // Points up to `band` above the floor count as on it.
  FloorLine(double window, double band) : window_(window), band_(band) {}

  void add(double at, double value) {
    points_.push_back({at, value});
    while (at - points_.front().at > window_) points_.pop_front();
    slope_.reset();
  }

  double span() const { return points_.empty() ? 0.0 : points_.back().at - points_.front().at; }

  // Change per second: the edge of the points' lower hull above their mean time, which among
  // the lines under every point is the one with the least area between it and them.
  double slope() const {
    if (slope_) return *slope_;
    slope_ = 0.0;
    if (points_.size() < 2) return 0.0;
    const double base = points_.front().at;
    double mean = 0.0;
    hull_.clear();
    for (const Point& p : points_) {
      mean += p.at - base;
      // Keep only counter-clockwise turns: what is left is the hull's lower edge.
      while (hull_.size() >= 2) {
        const Point& a = hull_[hull_.size() - 2];
        const Point& b = hull_.back();
        if ((b.at - a.at) * (p.value - a.value) - (b.value - a.value) * (p.at - a.at) > 0.0) break;
        hull_.pop_back();
      }
      hull_.push_back(p);
    }
    mean = base + mean / static_cast<double>(points_.size());
    double floor_slope = 0.0;
    std::size_t k = 0;
    for (; k + 1 < hull_.size(); ++k) {
      if (hull_[k + 1].at < mean) continue;
      const double run = hull_[k + 1].at - hull_[k].at;
      if (run > 0.0) floor_slope = (hull_[k + 1].value - hull_[k].value) / run;
      break;
    }
    if (k + 1 >= hull_.size()) return *slope_;
    // Two points alone carry their own jitter: the line through every point near the floor
    // averages it out.
    const Point& on = hull_[k];
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Point& p : points_) {
      const double x = p.at - base;
      if (p.value - (on.value + floor_slope * (p.at - on.at)) > band_) continue;
      n += 1;
      sx += x;
      sy += p.value;
      sxx += x * x;
      sxy += x * p.value;
    }
    const double spread = sxx - sx * sx / n;
    slope_ = spread > 1e-9 ? (sxy - sx * sy / n) / spread : floor_slope;
    return *slope_;
  }

 private:
  struct Point {
    double at;
    double value;
  };
  double window_;
  double band_;
  std::deque<Point> points_;
  mutable std::vector<Point> hull_;
  mutable std::optional<double> slope_;
};

// Where each packet of a loopback stream goes in the track, so that frame k of the track was
// delivered by the output at the capture's start plus k / rate on the monotonic clock (the
// start the meeting mix aligns the track by, beside the microphone).
//
// The stream's frames are continuous: the server delivers every frame its output played, one
// after the other, unless it lost some. So the track counts frames: server frame n lies at
// n + offset + corrections, and only three things ever move that line:
// - the anchor, settled once from the first seconds: where the floor of the packets'
//   lateness (arrival less frames delivered) puts frame 0, the first packets waiting for it
//   (`kLookAheadSeconds`). A packet cannot arrive before it was delivered, and now and then
//   one comes at once; the server's timing cannot place them, its first readings on a new
//   stream being hundreds of milliseconds off. Should a later packet come earlier than the
//   line allows (the first seconds' arrivals were all late, on a busy machine), the line is
//   brought back to it by frames dropped, as for drift;
// - a loss (a suspended or switched output, audio dropped while the thread was held longer than
//   the server keeps it, or starved): frames played that the stream never delivered. It shows
//   as a step up of the floor under the packets' lateness that persists. That step is only
//   known once later packets have come, so each packet waits `kLookAheadSeconds` of arrivals
//   before it is placed. A large step is a loss by itself; a small one (a few milliseconds,
//   as PipeWire drops from a starved reader) only when the server's timing moved by as much
//   within the look-ahead, since a server's delivery also rises by a few milliseconds now and
//   then for good with nothing lost; and small losses that add up are filled once the floor
//   has stood level above the line for longer than any wobble. The silence goes before the
//   first packet that came on time at the new floor, or where the server's timing stepped by
//   as much: audio the server held for a stopped thread arrives late in a burst and belongs
//   before the silence. What the timing says otherwise does not count: after a long hold it
//   still times new audio as old;
// - drift: the output's clock runs off the monotonic one (even PulseAudio's null output, timed
//   by that clock, runs 10 to 100 ppm fast while something plays). Judged only as a pace over
//   minutes from the floor under the arrivals, as far as the line of the server's timing bears
//   it out (both wobble by 10 to 20 ms over 10 to 20 s, which in a shorter stretch looks just
//   like a device 1,000 ppm off), and corrected by single frames repeated or dropped, never
//   faster than a few times that pace, never beyond what it explains since the start.
// A late wake-up, a held thread whose audio the server kept, a step or wobble of the server's
// timing: none of these moves the line. Without any timing, the arrivals alone do all of this.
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
  };

  struct Placed {
    // Frames of silence before the packet.
    std::uint64_t silence = 0;
    // Frames of its start to leave out: audio played before the capture began.
    std::uint32_t skip = 0;
    // Frames to repeat (> 0) or drop (< 0) in the rest, never more than a half of them.
    std::int64_t correction = 0;
    // Frames the stream lost just before the packet, judged from the arrivals after it (the
    // silence holds them, less what the file had already passed).
    std::uint64_t lost = 0;
  };

  void add(const Packet& packet) {
    const double end = static_cast<double>(delivered_ + packet.frames);
    Pending p{.arrived = packet.arrived,
              .first = delivered_,
              .frames = packet.frames,
              .late = packet.arrived * rate_ - end,
              .timing = packet.ended ? std::optional(*packet.ended * rate_ - end) : std::nullopt,
              .after_wait = packet.after_wait};
    delivered_ += packet.frames;
    if (!first_arrival_) first_arrival_ = packet.arrived;
    latest_arrival_ = packet.arrived;
    pending_.push_back(p);
  }

  // The oldest waiting packet's place, once `kLookAheadSeconds` of arrivals came after it, or
  // at once when `finishing` (the capture ends; nothing more will come).
  std::optional<Placed> next(bool finishing) {
    if (pending_.empty()) return std::nullopt;
    if (!finishing && latest_arrival_ - pending_.front().arrived < kLookAheadSeconds)
      return std::nullopt;
    if (!anchored_) anchor();
    const Pending head = pending_.front();
    Placed out;
    out.lost = fill_loss(head);
    // Where the head's first frame belongs, against where the file has reached.
    const std::int64_t at = static_cast<std::int64_t>(head.first) + offset_ + corrected_;
    const auto reached = static_cast<std::int64_t>(written_);
    if (at > reached) out.silence = static_cast<std::uint64_t>(at - reached);
    if (at < reached)
      out.skip = static_cast<std::uint32_t>(std::min<std::int64_t>(reached - at, head.frames));
    follow(head);
    const std::uint32_t kept = head.frames - out.skip;
    out.correction = kept == 0 ? 0 : correction(head.arrived, kept);
    written_ += out.silence + kept;
    written_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(written_) + out.correction);
    pending_.pop_front();
    return out;
  }

 private:
  // A packet is placed once this much of later arrivals bears on it: longer than a busy desktop
  // keeps a running thread from its CPU, so a loss is a step that persists over it.
  static constexpr double kLookAheadSeconds = 3.0;
  // A rise of the arrivals' floor this large is a loss; smaller ones are the server's rhythm
  // and wobble (up to 20 ms over 10 to 20 s), or drift the follower takes care of...
  static constexpr double kLossSeconds = 0.03;
  // ...and so is a step this large from the floor of the second before, which no wobble makes
  // (PipeWire drops a few milliseconds at a time from a stream whose reader is held or starved;
  // a wobble rises by about a millisecond a second). A silence that proves too long is taken
  // back by `too_late()`.
  static constexpr double kStepLossSeconds = 0.004;
  static constexpr double kStepSeconds = 1.0;
  static constexpr double kStepTailSeconds = 0.5;
  // A floor standing level this far above the line for `kFloorSeconds` and the look-ahead is
  // frames lost a few at a time: a wobble falls back within that time, and drift moves it.
  static constexpr double kStandingLossSeconds = 0.008;
  static constexpr double kLevelSeconds = 0.002;
  // The floor a step is measured from: the lowest lateness of this much of the track before
  // the packet, longer than the audio a server keeps for a held thread (PulseAudio some 11 s).
  static constexpr double kFloorSeconds = 15.0;
  // A packet this close to the floor after it came on time, as far as its arrival can tell.
  static constexpr double kOnTimeSeconds = 0.025;
  // The earliest arrival of each stretch this long is kept for the whole capture.
  static constexpr double kEarliestSeconds = 5.0;
  // The server's timing stepping by the loss within this much, and by at least a half of it,
  // locates and measures it.
  static constexpr double kTimingAgreesSeconds = 0.02;
  // A small step the timing bears out moves it by as much within this much, or a half of it.
  static constexpr double kTimingAgreesSmallSeconds = 0.002;
  // The server's timing moves by less than this between packets, unless it stepped.
  static constexpr double kTimingStepSeconds = 0.05;
  // The drift lines take the earliest arrival of each second...
  static constexpr double kStretchSeconds = 1.0;
  // ...over this much of the stream's recent past...
  static constexpr double kFitSeconds = 600.0;
  // ...leaving out its first seconds, while the server settles its latency...
  static constexpr double kDriftSettlingSeconds = 15.0;
  // ...and are trusted once they span this much.
  static constexpr double kShortestFitSeconds = 60.0;
  // The earliest arrivals of a second lie this close to their floor, however late the rest.
  static constexpr double kArrivalFloorSeconds = 0.001;
  // The floor itself wanders by a millisecond or so, which makes a pace over a minute or two
  // uncertain by some 40 ppm: a pace is followed only once the lines moved more than this.
  static constexpr double kEvidenceSeconds = 0.003;
  // Off the drift by more than this, the track is brought back to it, until within half a
  // millisecond.
  static constexpr double kDeadBandSeconds = 0.002;
  static constexpr double kSettledSeconds = 0.0005;
  // One frame in 200 at most (5 ms a second, five times the drift of the worst device, too
  // little to hear), and never faster than this many times the pace being followed, so that a
  // newly trusted pace is caught up with over a while rather than at once.
  static constexpr double kMostCorrection = 0.005;
  static constexpr double kCatchUpPaces = 5.0;

  struct Pending {
    double arrived;
    // The packet's first server frame.
    std::uint64_t first;
    std::uint32_t frames;
    // How far (frames) the packet's end lags the clock at its arrival; and, by the server's
    // timing, how far its end lies from where frame counting from the start puts it.
    double late;
    std::optional<double> timing;
    bool after_wait;
  };

  // How late a packet arrived behind its place on the track's line: frame counting from the
  // anchor, the silence of losses, and the drift followed (as its pace tells it, not as far as
  // the corrections have got: catching up with it moves no arrival).
  double behind(const Pending& p) const {
    return p.late - static_cast<double>(offset_) - followed_ * (p.arrived - *first_arrival_);
  }

  // Frame 0's place: where the floor of the first seconds' arrivals puts the stream's frames.
  // The server's timing is no help here: a stream's first readings are hundreds of
  // milliseconds off, and a monitor's tells when its output will play the audio, which lies
  // tens of milliseconds after it was delivered (PulseAudio's null output: 27 ms).
  void anchor() {
    anchored_ = true;
    Pending lowest = pending_.front();
    for (const Pending& p : pending_) lowest.late = std::min(lowest.late, p.late);
    offset_ = std::llround(lowest.late);
    note_floor(lowest);
  }

  // Silence for frames the stream lost before `head`: the floor of the lateness from the head
  // on stands higher than the floor before it, by more than `kLossSeconds` of the recent past
  // or, a sudden step, by more than `kStepLossSeconds` of the last `kStepSeconds`; and the
  // head is where the step lies: the timing stepped with it, or the head came on time at it.
  std::uint64_t fill_loss(const Pending& head) {
    double ahead = std::numeric_limits<double>::infinity();
    for (const Pending& p : pending_) ahead = std::min(ahead, behind(p));
    double rise = 0.0;
    if (!recent_.empty()) {
      const double track_at = static_cast<double>(head.first) / rate_;
      const double long_rise = ahead - recent_floor(track_at - kFloorSeconds);
      const double before = recent_floor(track_at - kStepSeconds);
      const double step_rise = step_at_head(before);
      if (long_rise > kLossSeconds * rate_)
        rise = long_rise;
      else if (step_rise > 0.0 && timing_bears_out(head, before))
        rise = step_rise;
    }
    double loss = 0.0;
    // Losses too small to be told from the server's rhythm one by one add up: the line is
    // brought to a floor that has stood level above it for longer than any wobble.
    if (rise == 0.0) loss = standing_rise(ahead);
    if (rise > 0.0) {
      const double timing_step = head.timing && last_timing_
                                     ? *head.timing - *last_timing_
                                     : std::numeric_limits<double>::quiet_NaN();
      const bool timing_agrees =
          std::abs(timing_step - rise) <= std::min(kTimingAgreesSeconds * rate_, rise / 2.0);
      const bool on_time = head.after_wait && behind(head) <= ahead + kOnTimeSeconds * rate_;
      if (timing_agrees)
        loss = timing_step;
      else if (on_time)
        loss = rise;
    }
    // The floor keeps how late each packet came behind its own place, so it moves with the
    // silence.
    if (loss > 0.0) offset_ += std::llround(loss);
    if (head.timing) last_timing_ = *head.timing;
    note_floor(head);
    return loss > 0.0 ? static_cast<std::uint64_t>(std::llround(loss)) : 0;
  }

  // How far the floor of the lateness steps up at the head, from `before` (the floor of the
  // second before it) to the floor from the head on; none when it steps further by as much
  // again at a later packet (with `kStepTailSeconds` of arrivals after it to show its floor):
  // the few packets just before a loss, all of them late, are not where it lies. The step's
  // size is the rise of the floor a second on, past packets of that kind on either side.
  double step_at_head(double before) {
    // At the capture's end the arrivals after the head are too few to show a small step.
    if (latest_arrival_ - pending_.front().arrived < kLookAheadSeconds) return 0.0;
    suffix_floor_.resize(pending_.size());
    double floor = std::numeric_limits<double>::infinity();
    double settled = floor;
    const auto seconds_after_head = [&](const Pending& p) {
      return static_cast<double>(p.first - pending_.front().first) / rate_;
    };
    for (std::size_t j = pending_.size(); j-- > 0;) {
      const double late = behind(pending_[j]);
      floor = std::min(floor, late);
      suffix_floor_[j] = floor;
      const double after = seconds_after_head(pending_[j]);
      if (after >= kStepTailSeconds && after < kStepTailSeconds + kStepSeconds)
        settled = std::min(settled, late);
    }
    const double at_head = suffix_floor_[0] - before;
    double prefix = before;
    for (std::size_t j = 1; j < pending_.size(); ++j) {
      prefix = std::min(prefix, behind(pending_[j - 1]));
      // Packets that span this much stand for their own floor: a step after them is another.
      if (seconds_after_head(pending_[j]) >= kStepTailSeconds) break;
      if (latest_arrival_ - pending_[j].arrived < kStepTailSeconds) break;
      if (suffix_floor_[j] - prefix > at_head + kStepLossSeconds * rate_) return 0.0;
    }
    if (at_head <= kStepLossSeconds * rate_) return 0.0;
    return std::isfinite(settled) ? std::max(at_head, settled - before) : at_head;
  }

  // How far the floor of the last `kFloorSeconds` and of the look-ahead stands above the line,
  // when it stands level there (its two halves within `kLevelSeconds`) by more than
  // `kStandingLossSeconds`; none while it still moves, and none before the drift is known
  // (which moves the floor as well, and a wobble with it may look level a while).
  double standing_rise(double ahead) const {
    if (!trusted_ || recent_.empty() ||
        recent_.back().track_at - recent_.front().track_at < kFloorSeconds - 1.0)
      return 0.0;
    const double middle = (recent_.front().track_at + recent_.back().track_at) / 2.0;
    double first = std::numeric_limits<double>::infinity(), second = first;
    for (const Recent& r : recent_) {
      const double late = r.late - followed_ * (r.arrived - *first_arrival_);
      double& half = r.track_at < middle ? first : second;
      half = std::min(half, late);
    }
    if (std::abs(first - second) > kLevelSeconds * rate_) return 0.0;
    const double standing = std::min({first, second, ahead});
    return standing > kStandingLossSeconds * rate_ ? standing : 0.0;
  }

  // Whether the server's timing moved by about as much as the arrivals' floor (from `before`)
  // from the second before the head to the last second of the look-ahead (a server may time a
  // loss a second or two late): a small step of the arrivals' floor is a loss only then (a
  // server's delivery rises by a few milliseconds now and then and stays there, its timing
  // unmoved), unless the stream has no timing to ask.
  bool timing_bears_out(const Pending& head, double before) const {
    if (!head.timing) return !timing_level_;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double earlier = kNone, later = kNone, arrivals = kNone;
    const double track_at = static_cast<double>(head.first) / rate_;
    for (const Recent& r : recent_)
      if (r.track_at >= track_at - kStepSeconds && r.timing) earlier = std::min(earlier, *r.timing);
    for (const Pending& p : pending_)
      if (p.arrived - head.arrived >= kLookAheadSeconds - kStepSeconds && p.timing) {
        later = std::min(later, *p.timing);
        arrivals = std::min(arrivals, behind(p));
      }
    if (earlier == kNone || later == kNone) return false;
    // The arrivals' floor over the same stretch: more losses may lie within it.
    const double step = arrivals - before;
    return std::abs(later - earlier - step) <=
           std::max(kTimingAgreesSmallSeconds * rate_, step / 2.0);
  }

  // Keeps how late each packet came, for the last `kFloorSeconds` of the track (seconds of
  // frames counted); judged against the line as it stands when asked.
  void note_floor(const Pending& p) {
    const double track_at = static_cast<double>(p.first) / rate_;
    const double late = p.late - static_cast<double>(offset_);
    recent_.push_back({track_at, p.arrived, late, p.timing});
    if (earliest_kept_.empty() || p.arrived - earliest_kept_.back().since > kEarliestSeconds)
      earliest_kept_.push_back({p.arrived, p.arrived, late});
    else if (late < earliest_kept_.back().late)
      earliest_kept_.back() = {earliest_kept_.back().since, p.arrived, late};
    while (track_at - recent_.front().track_at > kFloorSeconds) recent_.pop_front();
  }

  // How far (frames) the line lies later than the earliest arrivals of the whole capture allow,
  // the drift followed taken out: a packet never arrives before it was delivered, so one that
  // came earlier than the line puts it shows that the anchor (or a loss's silence) was judged
  // from arrivals that were all late. The line is brought back by frames dropped.
  double too_late() const {
    double lowest = 0.0;
    for (const Earliest& e : earliest_kept_)
      lowest = std::min(lowest, e.late - followed_ * (e.arrived - *first_arrival_));
    return -lowest;
  }

  // The floor of the packets from `since` (seconds of track) on; the oldest one's when none.
  double recent_floor(double since) const {
    double floor = std::numeric_limits<double>::infinity();
    for (const Recent& r : recent_)
      if (r.track_at >= since || &r == &recent_.back())
        floor = std::min(floor, r.late - followed_ * (r.arrived - *first_arrival_));
    return floor;
  }

  // Feeds the drift lines with the head: fills and the anchor left out, corrections kept in.
  void follow(const Pending& head) {
    const double late = head.late - static_cast<double>(offset_);
    std::optional<double> timed;
    if (head.timing) {
      double level = *head.timing - static_cast<double>(offset_) - timing_steps_;
      // A step of the timing alone (a server reconfiguring its latency) is no drift.
      if (timing_level_ && std::abs(level - *timing_level_) > kTimingStepSeconds * rate_) {
        timing_steps_ += level - *timing_level_;
        level = *timing_level_;
      }
      timing_level_ = level;
      timed = level;
    }
    if (!stretch_ || head.arrived - stretch_->first > kStretchSeconds) {
      if (stretch_ && stretch_->first - *first_arrival_ >= kDriftSettlingSeconds) {
        earliest_.add(stretch_->first, stretch_->earliest);
        if (stretch_->timed_count > 0)
          timed_.add(stretch_->timed_at / stretch_->timed_count,
                     stretch_->timed / stretch_->timed_count);
      }
      stretch_ = Stretch{.first = head.arrived, .earliest = late};
    }
    stretch_->earliest = std::min(stretch_->earliest, late);
    if (timed) {
      stretch_->timed += *timed;
      stretch_->timed_at += head.arrived;
      stretch_->timed_count += 1;
    }
  }

  // The output's pace against the monotonic clock (frames a second, > 0: slow), once known.
  double pace() {
    if (!trusted_) {
      if (earliest_.span() < kShortestFitSeconds) return 0.0;
      // Without timing the arrivals alone tell it.
      if (timed_.span() < kShortestFitSeconds && timing_level_) return 0.0;
      trusted_ = true;
    }
    // The arrivals' floor tells it most exactly, but only as far as the timing leans the same
    // way (up to twice as far as it shows it): a change of the stream's latency moves the
    // arrivals and not the timing, the timing wanders or steps without the arrivals.
    const double by_arrival = earliest_.slope();
    double pace = by_arrival;
    double span = earliest_.span();
    if (timed_.span() >= kShortestFitSeconds) {
      const double by_timing = timed_.slope();
      pace = (by_timing > 0.0) != (by_arrival > 0.0)
                 ? 0.0
                 : std::copysign(std::min(std::abs(by_arrival), 2.0 * std::abs(by_timing)),
                                 by_arrival);
      span = std::min(span, timed_.span());
    }
    return std::abs(pace) * span >= rate_ * kEvidenceSeconds ? pace : 0.0;
  }

  // Frames to repeat or drop in `frames` arriving at `at`: toward the drift since the start
  // at the present pace, so that a better estimate mends an earlier one.
  std::int64_t correction(double at, std::uint32_t frames) {
    const double followed = pace();
    followed_ = followed;
    const double early = too_late();
    const double target = followed * (at - *first_arrival_) - early;
    const double left = target - static_cast<double>(corrected_);
    if (std::abs(left) < rate_ * kSettledSeconds) correcting_ = false;
    if (std::abs(left) > rate_ * kDeadBandSeconds) correcting_ = true;
    if (!correcting_ || (followed == 0.0 && early == 0.0)) {
      owed_ = 0.0;
      return 0;
    }
    const double share =
        early > 0.0 ? kMostCorrection
                    : std::min(kMostCorrection, kCatchUpPaces * std::abs(followed) / rate_);
    const double most = frames * share;
    owed_ += std::clamp(left, -most, most);
    auto whole = static_cast<std::int64_t>(owed_);
    whole = std::clamp<std::int64_t>(whole, -std::int64_t{frames / 2}, std::int64_t{frames / 2});
    owed_ -= static_cast<double>(whole);
    corrected_ += whole;
    return whole;
  }

  struct Stretch {
    double first;
    double earliest;
    double timed = 0.0;
    double timed_at = 0.0;
    double timed_count = 0.0;
  };

  double rate_;
  std::deque<Pending> pending_;
  std::uint64_t delivered_ = 0;
  std::optional<double> first_arrival_;
  double latest_arrival_ = 0.0;
  // Invariants once anchored: server frame n lies at n + offset_ + corrected_ of the track, and
  // the track has reached written_ (every frame before it is silence or audio); offset_ only
  // ever grows, by the silence of a loss.
  bool anchored_ = false;
  std::int64_t offset_ = 0;
  std::int64_t corrected_ = 0;
  std::uint64_t written_ = 0;
  // The pace followed (frames a second).
  double followed_ = 0.0;
  // How late the packets of the recent past came behind their own places, the drift followed
  // left in.
  struct Recent {
    double track_at;
    double arrived;
    double late;
    std::optional<double> timing;
  };
  std::deque<Recent> recent_;
  // Scratch room of step_at_head().
  std::vector<double> suffix_floor_;
  // The earliest arrival of every `kEarliestSeconds` since the start, against the line without
  // the drift.
  struct Earliest {
    double since;
    double arrived;
    double late;
  };
  std::vector<Earliest> earliest_kept_;
  std::optional<double> last_timing_;
  // The drift's evidence: the earliest arrival of each second, the timing's mean of each.
  std::optional<Stretch> stretch_;
  FloorLine earliest_{kFitSeconds, rate_* kArrivalFloorSeconds};
  RecentLine timed_{kFitSeconds};
  std::optional<double> timing_level_;
  double timing_steps_ = 0.0;
  bool trusted_ = false;
  bool correcting_ = false;
  double owed_ = 0.0;
};

}  // namespace zelmar::system_audio
