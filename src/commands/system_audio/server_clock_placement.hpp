#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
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

// Each packet belongs where the sound server's clock says its audio played: the server keeps
// what a late or held thread has not read yet, so how late a packet arrives says nothing about
// where it belongs. Between that place and the file's end lie:
// - a stretch the server did not deliver (a suspended output, a stream stalled at the server):
//   the place steps ahead, and the packets arrive that much later than the audio before them
//   did; filled with silence at once;
// - a step of the server's timing alone, the packets arriving as before (a server reconfiguring
//   its output's latency): the audio itself went on, so nothing is filled;
// - the device's clock drifting against the monotonic one: a slow, steady change, corrected by
//   single frames repeated or dropped, spread thinly so that nothing is heard;
// - the jitter of the server's timing: its updates and their interpolation wobble by tens of
//   milliseconds, under load PipeWire's wanders off by as much for seconds, and PulseAudio's
//   monitor delivers its audio and times it up to 20 ms later and later for 10 to 20 s, then
//   falls back at once; no reason to touch the audio.
// Drift is therefore judged only as a pace over minutes, from the floor under the earliest
// arrivals of each second (late wake-ups and holds only ever make packets later, and a wobble
// falls back to its floor), as far as the line through the packets' places (which a change of
// the stream's latency leaves alone) bears it out. The file keeps the monotonic clock's time,
// beside which the microphone is recorded; even PulseAudio's null output, timed by the same
// clock, runs some 10 to 100 ppm fast while something plays. The pace counts from the stream's
// start, and the file is kept within a dead band of the drift it adds up to.
class ServerClockPlacement {
 public:
  explicit ServerClockPlacement(std::uint32_t sample_rate)
      : rate_(sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate)) {}

  struct Decision {
    // Silence up to this frame before the packet.
    std::optional<std::uint64_t> fill_to;
    // Frames to repeat (> 0) or drop (< 0) in the packet.
    std::int64_t correction = 0;
  };

  // A packet of `frames` whose first frame the server puts at frame `first` of the file, read
  // `arrived` seconds after the start, with the file `written` frames long.
  Decision place(double first, double arrived, std::uint32_t frames, std::uint64_t written) {
    Decision out;
    double behind = first - static_cast<double>(written);
    if (!started_) {
      // The stream's first audio came after frame 0: silence up to it.
      started_ = true;
      started_at_ = arrived;
      if (behind > 0.0) {
        out.fill_to = static_cast<std::uint64_t>(std::llround(first));
        behind = 0.0;
      }
      level_ = behind;
    } else {
      const double step = behind + static_cast<double>(corrected_) - stepped_ - level_;
      if (std::abs(step) > rate_ * kStepSeconds) {
        // Filled only as far as the packets' arrival confirms that nothing came meanwhile.
        const double quiet = lateness(arrived, frames) - earliest_recent_lateness();
        const double fill =
            step > 0.0 ? std::min(behind, quiet + rate_ * kArrivalJitterSeconds) : 0.0;
        if (fill > rate_ * kStepSeconds) {
          const auto whole = std::llround(fill);
          out.fill_to = written + static_cast<std::uint64_t>(whole);
          behind -= static_cast<double>(whole);
          filled_ += static_cast<double>(whole);
        }
        // The rest of the step is the timing's alone.
        stepped_ = behind + static_cast<double>(corrected_) - level_;
      }
    }
    level_ = behind + static_cast<double>(corrected_) - stepped_;
    arrived_late(arrived, lateness(arrived, frames));
    stretch_->placed += level_;
    stretch_->placed_at += arrived;
    stretch_->placed_count += 1;
    delivered_ += frames;
    out.correction = correction(arrived, frames);
    return out;
  }

  // A packet placed by its arrival, after `filled` frames of silence.
  void untimed(double arrived, std::uint32_t frames, std::uint64_t filled) {
    if (started_) filled_ += static_cast<double>(filled);
    if (!started_) started_at_ = arrived;
    started_ = true;
    arrived_late(arrived, lateness(arrived, frames));
    delivered_ += frames;
  }

 private:
  // The server's timing moves by less than this between packets, unless it stepped.
  static constexpr double kStepSeconds = 0.05;
  // The earliest arrival within each stretch this long counts.
  static constexpr double kArrivalSeconds = 1.0;
  // A packet can come a little earlier than all of the last stretch's, with the server's rhythm.
  static constexpr double kArrivalJitterSeconds = 0.01;
  // The lines are fitted through this much of the stream's recent past, one point a second...
  static constexpr double kFitSeconds = 600.0;
  // ...leaving out the stream's first seconds, while the server settles its latency (PulseAudio
  // moves its timing and its delivery by a few milliseconds then)...
  static constexpr double kSettlingSeconds = 15.0;
  // ...and trusted once they span this much: the server's timing and its delivery wobble by
  // 10 to 20 ms over 10 to 20 s (PulseAudio's monitor), which in a shorter stretch looks just
  // like a device 1,000 ppm off.
  static constexpr double kShortestFitSeconds = 60.0;
  // The earliest arrivals of a second lie this close to their floor, however late the rest.
  static constexpr double kFloorSeconds = 0.001;
  // The floor itself wanders by a millisecond or so, which makes a pace over a minute or two
  // uncertain by some 40 ppm: a pace is followed only once the lines have moved by more than
  // this with it.
  static constexpr double kEvidenceSeconds = 0.003;
  // Off that drift by more than this, the file is brought back to it, until within half a
  // millisecond.
  static constexpr double kDeadBandSeconds = 0.002;
  static constexpr double kSettledSeconds = 0.0005;
  // One frame in 200 at most: 5 ms a second, five times the drift of the worst device, and too
  // little to hear.
  static constexpr double kMostCorrection = 0.005;

  struct Stretch {
    double first;
    double earliest;
    // The packets' places summed, with their arrivals, to add their mean to the places' line.
    double placed = 0.0;
    double placed_at = 0.0;
    double placed_count = 0.0;
  };

  // How far the packet's end lags the clock at its arrival, less the silence filled for
  // stretches the server did not deliver (frames).
  double lateness(double arrived, std::uint32_t frames) const {
    return arrived * rate_ - static_cast<double>(delivered_ + frames) - filled_;
  }

  void arrived_late(double at, double late) {
    if (!stretch_ || at - stretch_->first > kArrivalSeconds) {
      if (stretch_) {
        if (stretch_->first - started_at_ >= kSettlingSeconds) {
          earliest_.add(stretch_->first, stretch_->earliest);
          if (stretch_->placed_count > 0)
            placed_.add(stretch_->placed_at / stretch_->placed_count,
                        stretch_->placed / stretch_->placed_count);
        }
        previous_ = *stretch_;
      }
      stretch_ = Stretch{.first = at, .earliest = late};
    }
    stretch_->earliest = std::min(stretch_->earliest, late);
  }

  double earliest_recent_lateness() const {
    if (!stretch_) return 0.0;
    return previous_ ? std::min(stretch_->earliest, previous_->earliest) : stretch_->earliest;
  }

  std::int64_t correction(double at, std::uint32_t frames) {
    if (!drift_from_) {
      if (placed_.span() < kShortestFitSeconds || earliest_.span() < kShortestFitSeconds) return 0;
      drift_from_ = started_at_;
    }
    // The device's pace against the monotonic clock, in frames a second: the arrivals' floor
    // tells it most exactly, but only as far as the places lean the same way, up to twice as
    // far as they show it. A change of the stream's latency moves the arrivals and not the
    // places; the server's timing wanders, or steps, without the arrivals; and PulseAudio's
    // timing follows its null output's own pace only in part.
    const double by_place = placed_.slope();
    const double by_arrival = earliest_.slope();
    const double pace =
        (by_place > 0.0) != (by_arrival > 0.0)
            ? 0.0
            : std::copysign(std::min(std::abs(by_arrival), 2.0 * std::abs(by_place)), by_arrival);
    const double followed =
        std::abs(pace) * std::min(placed_.span(), earliest_.span()) >= rate_ * kEvidenceSeconds
            ? pace
            : 0.0;
    // The drift since the stream's start: before the lines' first point, as their pace was
    // when that moment left them; since then, as their pace is now, so that a better estimate
    // mends what a first one got wrong.
    if (placed_.first_at() > *drift_from_) {
      drift_before_ += followed * (placed_.first_at() - *drift_from_);
      drift_from_ = placed_.first_at();
    }
    const double drift = drift_before_ + followed * (at - *drift_from_);
    const double left = drift - static_cast<double>(corrected_);
    if (std::abs(left) < rate_ * kSettledSeconds) correcting_ = false;
    if (std::abs(left) > rate_ * kDeadBandSeconds) correcting_ = true;
    if (!correcting_) {
      owed_ = 0.0;
      return 0;
    }
    const double most = frames * kMostCorrection;
    owed_ += std::clamp(left, -most, most);
    const auto whole = static_cast<std::int64_t>(owed_);
    owed_ -= static_cast<double>(whole);
    corrected_ += whole;
    return whole;
  }

  double rate_;
  bool started_ = false;
  // When the first packet arrived.
  double started_at_ = 0.0;
  // Frames the server delivered so far, and frames of silence filled for it since its start.
  std::uint64_t delivered_ = 0;
  double filled_ = 0.0;
  // The stretch of arrivals under way, and the one before it.
  std::optional<Stretch> stretch_;
  std::optional<Stretch> previous_;
  // The earliest arrival of each stretch.
  FloorLine earliest_{kFitSeconds, rate_* kFloorSeconds};
  // The last packet's place (frames beyond the file's end, without the corrections and the
  // steps of the timing alone), and the sum of those steps.
  double level_ = 0.0;
  double stepped_ = 0.0;
  RecentLine placed_{kFitSeconds};
  // The drift (frames) up to the moment from which the lines' present pace counts.
  double drift_before_ = 0.0;
  std::optional<double> drift_from_;
  bool correcting_ = false;
  double owed_ = 0.0;
  std::int64_t corrected_ = 0;
};

}  // namespace zelmar::system_audio
