#include "commands/system_audio/capture_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "util/diagnostic.hpp"

namespace zelmar::system_audio {

namespace {

using platform::LoopbackDevice;
using platform::MixFormat;
using platform::SampleType;

// Longest sleep between stop tests.
constexpr std::chrono::milliseconds kWaitTimeout{100};

// The frame the file should have reached after `elapsed` seconds; saturates at both ends.
std::uint64_t frames_at(double elapsed, std::uint32_t sample_rate) {
  const double product = elapsed * static_cast<double>(sample_rate);
  if (!(product > 0.0)) return 0;
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

double seconds_since(platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steady_now() - start);
  if (ns.count() <= 0) return 0.0;
  return static_cast<double>(ns.count() / 1'000'000'000) +
         static_cast<double>(ns.count() % 1'000'000'000) / 1e9;
}

struct StreamFormat {
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::uint16_t bits_per_sample;
  std::uint16_t block_align;
  SampleType type;
};

std::expected<StreamFormat, std::string> stream_format(const MixFormat& mix) {
  if (!mix.sample_type) return std::unexpected(mix.sample_type.error());
  if (*mix.sample_type == SampleType::Float && mix.bits_per_sample != 32)
    return std::unexpected(fmt::format("{}-bit float samples", mix.bits_per_sample));
  // The conversion reads channels × sample width bytes of every frame; never more than it has.
  const unsigned sample_bytes = (mix.bits_per_sample + 7u) / 8u;
  if (mix.block_align < mix.channels * sample_bytes)
    return std::unexpected(fmt::format("frames of {} bytes cannot hold {} channels of {} bits",
                                       mix.block_align, mix.channels, mix.bits_per_sample));
  return StreamFormat{mix.channels, mix.sample_rate, mix.bits_per_sample, mix.block_align,
                      *mix.sample_type};
}

// Hands each value of the packet to the writer as a 16-bit sample; returns the packet's peak.
template <typename T, typename Convert>
float convert_values(const std::byte* data, std::size_t values, WavWriter* writer,
                     Convert convert) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < values; ++i) {
    T value;
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    const auto [sample, magnitude] = convert(value);
    // A sample the writer cannot take is skipped; the capture goes on.
    if (writer) (void)writer->write_sample(sample);
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

struct Converted {
  std::int16_t sample;
  float magnitude;
};

// The packet's peak, or the integer bit depth that cannot be converted.
std::expected<float, std::uint16_t> convert_packet(const std::byte* data, std::size_t values,
                                                   const StreamFormat& format, bool silent,
                                                   CaptureSink& sink) {
  WavWriter* writer = sink.writer ? &*sink.writer : nullptr;
  if (silent) {
    if (writer)
      for (std::size_t i = 0; i < values; ++i) (void)writer->write_sample(0);
    return 0.0f;
  }
  if (format.type == SampleType::Float) {
    return convert_values<float>(data, values, writer, [](float x) {
      // NaN fails every comparison, so it never raises the peak.
      const auto sample = std::isnan(x)
                              ? std::int16_t{0}
                              : static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      return Converted{sample, std::fabs(x)};
    });
  }
  switch (format.bits_per_sample) {
    case 16:
      return convert_values<std::int16_t>(data, values, writer, [](std::int16_t s) {
        return Converted{s, std::fabs(static_cast<float>(s) * (1.0f / 32768.0f))};
      });
    case 32:
      return convert_values<std::int32_t>(data, values, writer, [](std::int32_t s) {
        return Converted{static_cast<std::int16_t>(s >> 16),
                         static_cast<float>(std::fabs(static_cast<double>(s) / 2147483648.0))};
      });
    default:
      util::diagnostic_line(
          fmt::format("[zelmar-zevuruvov] Unsupported PCM bit depth: {}", format.bits_per_sample));
      return std::unexpected(format.bits_per_sample);
  }
}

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

  double at(double when) const {
    const double mean_x = sums_.x / sums_.n;
    const double mean_y = sums_.y / sums_.n;
    const double spread = sums_.xx - sums_.n * mean_x * mean_x;
    const double slope = spread > 1e-9 ? (sums_.xy - sums_.n * mean_x * mean_y) / spread : 0.0;
    return mean_y + slope * (when - base_ - mean_x);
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
//   milliseconds, and under load PipeWire's wanders off by as much for seconds; no reason to
//   touch the audio.
// Drift therefore has to show twice before it is corrected: in the line through the packets'
// places, and in the line through the earliest arrivals (late wake-ups and holds only ever make
// packets later, so the earliest of each second are the stream's own pace). Each line counts
// from where it stood at the stream's start; the smaller of the two changes is corrected, once
// it exceeds a dead band.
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
    delivered_ += frames;
    placed_.add(arrived, level_);
    out.correction = correction(arrived, frames);
    return out;
  }

  // A packet placed by its arrival, after `filled` frames of silence.
  void untimed(double arrived, std::uint32_t frames, std::uint64_t filled) {
    if (started_) filled_ += static_cast<double>(filled);
    started_ = true;
    arrived_late(arrived, lateness(arrived, frames));
    delivered_ += frames;
  }

 private:
  // The server's timing moves by less than this between packets, unless it stepped.
  static constexpr double kStepSeconds = 0.05;
  // The earliest arrival within each stretch this long counts.
  static constexpr double kArrivalSeconds = 1.0;
  // From one stretch to the next the earliest arrival moves by less than this unless the
  // stream's latency changed: six times the drift of the worst device.
  static constexpr double kArrivalStepSeconds = 0.006;
  // A packet can come a little earlier than all of the last stretch's, with the server's rhythm.
  static constexpr double kArrivalJitterSeconds = 0.01;
  // The lines are fitted through this much of the stream's recent past...
  static constexpr double kFitSeconds = 20.0;
  // ...and trusted once they span this much.
  static constexpr double kShortestFitSeconds = 4.0;
  // Off by more than this, the file is brought back to the lines, until within half a
  // millisecond of them.
  static constexpr double kDeadBandSeconds = 0.002;
  static constexpr double kSettledSeconds = 0.0005;
  // One frame in 200 at most: 5 ms a second, five times the drift of the worst device, and too
  // little to hear.
  static constexpr double kMostCorrection = 0.005;

  // How far the packet's end lags the clock at its arrival, less the silence filled for
  // stretches the server did not deliver (frames).
  double lateness(double arrived, std::uint32_t frames) const {
    return arrived * rate_ - static_cast<double>(delivered_ + frames) - filled_;
  }

  void arrived_late(double at, double late) {
    if (!stretch_ || at - stretch_->first > kArrivalSeconds) {
      if (stretch_) {
        // Faster than any device drifts: the output's latency changed, which moves the
        // packets' arrival and the server's timing alike but not the audio against itself.
        const double value = stretch_->earliest - arrival_stepped_;
        if (last_earliest_ && std::abs(value - *last_earliest_) > rate_ * kArrivalStepSeconds)
          arrival_stepped_ += value - *last_earliest_;
        last_earliest_ = stretch_->earliest - arrival_stepped_;
        earliest_.add(stretch_->first, *last_earliest_);
      }
      previous_earliest_ = stretch_ ? stretch_->earliest : late;
      stretch_ = Stretch{at, late};
    }
    stretch_->earliest = std::min(stretch_->earliest, late);
  }

  double earliest_recent_lateness() const {
    if (!stretch_) return 0.0;
    return std::min(stretch_->earliest, previous_earliest_);
  }

  std::int64_t correction(double at, std::uint32_t frames) {
    if (placed_.span() < kShortestFitSeconds || earliest_.span() < kShortestFitSeconds) return 0;
    // Where the lines stood at the stream's start is the stream's own delay, not drift.
    if (!origins_) origins_ = {placed_.at(placed_.first_at()), earliest_.at(earliest_.first_at())};
    const double by_place = placed_.at(at) - origins_->first - static_cast<double>(corrected_);
    const double by_arrival = earliest_.at(at) - origins_->second - static_cast<double>(corrected_);
    const double left = (by_place > 0.0) != (by_arrival > 0.0)
                            ? 0.0
                            : (std::abs(by_place) < std::abs(by_arrival) ? by_place : by_arrival);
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

  struct Stretch {
    double first;
    double earliest;
  };

  double rate_;
  bool started_ = false;
  // Frames the server delivered so far, and frames of silence filled for it since its start.
  std::uint64_t delivered_ = 0;
  double filled_ = 0.0;
  // The earliest lateness of the stretch under way and of the one before it.
  std::optional<Stretch> stretch_;
  double previous_earliest_ = 0.0;
  // The earliest arrivals without the latency changes, and the sum of those changes.
  std::optional<double> last_earliest_;
  double arrival_stepped_ = 0.0;
  RecentLine earliest_{kFitSeconds};
  // The last packet's place (frames beyond the file's end, without the corrections and the
  // steps of the timing alone), and the sum of those steps.
  double level_ = 0.0;
  double stepped_ = 0.0;
  RecentLine placed_{kFitSeconds};
  std::optional<std::pair<double, double>> origins_;
  bool correcting_ = false;
  double owed_ = 0.0;
  std::int64_t corrected_ = 0;
};

struct ReadPacket {
  std::uint32_t frames = 0;
  bool silent = false;
  std::expected<std::chrono::steady_clock::time_point, std::string> ended =
      std::unexpected(std::string());
};

// Copies the next packet into `buffer` and hands it back to the device. 0 frames: none was
// ready. An error is a device failure, described.
std::expected<ReadPacket, std::string> read_packet(LoopbackDevice& device,
                                                   std::span<std::byte> buffer,
                                                   std::uint16_t block_align) {
  auto packet = device.next_packet();
  if (!packet) return std::unexpected(packet.error());
  if (packet->frames > kReadBufferFrames) {
    (void)device.release_packet();
    return std::unexpected(
        fmt::format("a packet of {} frames does not fit the read buffer of {} frames",
                    packet->frames, kReadBufferFrames));
  }
  const std::size_t bytes = std::size_t{packet->frames} * block_align;
  if (!packet->silent && packet->data.size() < bytes) {
    (void)device.release_packet();
    return std::unexpected(fmt::format("a packet of {} frames holds {} bytes instead of {}",
                                       packet->frames, packet->data.size(), bytes));
  }
  const ReadPacket read{packet->frames, packet->silent, packet->ended};
  if (!packet->silent && bytes > 0) std::memcpy(buffer.data(), packet->data.data(), bytes);
  if (auto released = device.release_packet(); !released) return std::unexpected(released.error());
  return read;
}

struct Written {
  std::uint64_t frames;
  float value;
};

// Writes the packet with `correction` frames repeated (> 0) or left out (< 0), spread evenly
// over it; counts the samples written. The peak, or the bit depth that cannot be converted.
std::expected<Written, std::uint16_t> write_packet(const std::byte* data, std::uint32_t frames,
                                                   std::int64_t correction,
                                                   const StreamFormat& format, bool silent,
                                                   CaptureSink& sink) {
  // Never more changes than every other frame could take.
  const auto changes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::abs(correction)), frames / 2));
  const std::size_t channels = format.channels;
  const auto part = [&](std::uint32_t from,
                        std::uint32_t to) -> std::expected<float, std::uint16_t> {
    if (to <= from) return 0.0f;
    const std::size_t values = std::size_t{to - from} * channels;
    auto peak =
        convert_packet(data + std::size_t{from} * format.block_align, values, format, silent, sink);
    if (peak) sink.samples_written += values;
    return peak;
  };
  Written out{0, 0.0f};
  std::uint32_t from = 0;
  for (std::uint32_t k = 1; k <= changes; ++k) {
    const auto at = static_cast<std::uint32_t>(std::uint64_t{frames} * k / (changes + 1));
    if (correction > 0) {
      // The frame before the split, once more.
      auto peak = part(from, at);
      if (!peak) return std::unexpected(peak.error());
      const std::uint32_t repeated = at > 0 ? at - 1 : 0;
      auto again = part(repeated, repeated + 1);
      if (!again) return std::unexpected(again.error());
      out.value = std::max({out.value, *peak, *again});
      out.frames += (at - from) + 1;
      from = at;
    } else {
      auto peak = part(from, at);
      if (!peak) return std::unexpected(peak.error());
      out.value = std::max(out.value, *peak);
      out.frames += at - from;
      from = at + 1;
    }
  }
  auto peak = part(from, frames);
  if (!peak) return std::unexpected(peak.error());
  out.value = std::max(out.value, *peak);
  out.frames += frames - std::min(from, frames);
  return out;
}

// Placed by arrival, a packet lies behind the file's end by up to the latest wake-up of the
// thread; only more than this is a stretch without audio.
constexpr double kArrivalGapSeconds = 0.15;
// A server holds at most a few seconds for a reader that does not read, and an output plays
// what it was given at most a few seconds later (a monitor delivers audio when the output
// takes it, before it plays it): a reading further off than this either way is no timing.
constexpr auto kFarthestTiming = std::chrono::seconds(15);

double signed_seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::expected<std::chrono::steady_clock::time_point, std::string> usable_timing(
    const std::expected<std::chrono::steady_clock::time_point, std::string>& ended,
    std::chrono::steady_clock::time_point now) {
  if (!ended) return ended;
  if (*ended - now > kFarthestTiming)
    return std::unexpected(
        fmt::format("a packet that ends {:.1f} s from now", signed_seconds(*ended - now)));
  if (now - *ended > kFarthestTiming)
    return std::unexpected(
        fmt::format("a packet that ended {:.1f} s ago", signed_seconds(now - *ended)));
  return ended;
}

bool stop_requested(Receiver<StopMessage>& stop) {
  auto message = stop.try_recv();
  return message.has_value() || message.error() == RecvError::Disconnected;
}

}  // namespace

void fill_gap_with_silence(CaptureSink& sink, std::uint64_t written, std::uint64_t target,
                           std::uint16_t channels, std::uint32_t sample_rate) {
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  if (written >= target) return;
  std::uint64_t gap = target - written;
  const std::uint64_t bound = rate * kMaxGapSeconds;
  if (gap > bound) {
    util::diagnostic_line(fmt::format(
        "[zelmar-zevuruvov] system-audio gap of {} frames exceeds the {}s sanity bound — "
        "device position looks wrong, clamping",
        gap, kMaxGapSeconds));
    gap = bound;
  }
  if (!sink.writer) return;
  std::uint64_t left = gap * std::max<std::uint64_t>(channels, 1);
  while (left > 0) {
    const auto batch =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kSilenceBatchSamples));
    if (!sink.writer->write_silence(batch)) return;
    sink.samples_written += batch;
    left -= batch;
  }
}

void send_capture_started(Sender<ReadyMessage>& ready, platform::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  const std::uint64_t ms =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  (void)ready.send(ms);
}

namespace {

void run_capture(const std::filesystem::path& path, Sender<ReadyMessage>& ready,
                 Receiver<StopMessage>& stop, Sender<DoneMessage>& done,
                 std::unique_ptr<LoopbackDevice>& device, platform::Clock& clock) {
  CaptureSink sink;
  // Releases what was acquired, newest first, and reports on both channels; the done
  // message reaches nobody at start, but every capture ends with one.
  auto end_with = [&](std::string text) {
    sink.writer.reset();
    device.reset();
    (void)ready.send(std::unexpected(text));
    (void)done.send(std::unexpected(std::move(text)));
  };

  if (auto r = device->connect(); !r)
    return end_with(fmt::format("Could not connect to the sound server: {}", r.error()));
  if (auto r = device->find_default_output(); !r)
    return end_with(fmt::format("Could not get default render device: {}", r.error()));
  const auto mix = device->mix_format();
  if (!mix) return end_with(fmt::format("Could not read device mix format: {}", mix.error()));
  auto writer = WavWriter::create(path, mix->channels, mix->sample_rate, mix->channel_mask);
  if (!writer)
    return end_with(fmt::format("Could not create system-audio WAV: {}", writer.error()));
  sink.writer.emplace(std::move(*writer));
  const auto format = stream_format(*mix);
  if (!format)
    return end_with(fmt::format("Could not determine sample format: {}", format.error()));
  if (auto r = device->open_stream(); !r)
    return end_with(fmt::format("Could not initialize loopback capture: {}", r.error()));
  if (auto r = device->start(); !r)
    return end_with(fmt::format("Could not start capture stream: {}", r.error()));

  send_capture_started(ready, clock);
  const auto started = clock.steady_now();
  std::vector<std::byte> buffer(std::size_t{format->block_align} * kReadBufferFrames);
  std::uint64_t written = 0;
  ServerClockPlacement placement(format->sample_rate);
  const double rate = static_cast<double>(format->sample_rate);
  bool untimed_reported = false;

  bool running = true;
  while (running) {
    device->wait(kWaitTimeout);
    if (stop_requested(stop)) break;
    // Drain every packet that is ready; the stop test waits for the next wake-up.
    for (;;) {
      const auto packet = read_packet(*device, buffer, format->block_align);
      if (!packet) {
        util::diagnostic_line(fmt::format(
            "[zelmar-zevuruvov] Device error during capture: {}, finishing WAV", packet.error()));
        running = false;
        break;
      }
      const std::uint32_t frames = packet->frames;
      if (frames == 0) break;
      const auto now = clock.steady_now();
      const auto timing = usable_timing(packet->ended, now);
      std::int64_t correction = 0;
      if (timing) {
        // Where the server puts the packet's first frame.
        const double first = signed_seconds(*timing - started) * rate - frames;
        const auto placed = placement.place(first, seconds_since(clock, started), frames, written);
        if (placed.fill_to) {
          fill_gap_with_silence(sink, written, *placed.fill_to, format->channels,
                                format->sample_rate);
          written = std::max(written, *placed.fill_to);
        }
        correction = placed.correction;
      } else {
        if (!untimed_reported) {
          untimed_reported = true;
          util::diagnostic_line(fmt::format(
              "[zelmar-zevuruvov] The sound server gives no usable timing ({}); placing "
              "system audio by its arrival",
              timing.error()));
        }
        // The packet ends now, so its first frame belongs `frames` before the present; only a
        // gap longer than any late wake-up is taken for a stretch without audio.
        const std::uint64_t expected =
            frames_at(seconds_since(clock, started), format->sample_rate);
        const std::uint64_t target = expected > frames ? expected - frames : 0;
        std::uint64_t filled = 0;
        if (target > written + static_cast<std::uint64_t>(rate * kArrivalGapSeconds)) {
          fill_gap_with_silence(sink, written, target, format->channels, format->sample_rate);
          filled = target - written;
          written = target;
        }
        placement.untimed(seconds_since(clock, started), frames, filled);
      }
      const auto peak =
          write_packet(buffer.data(), frames, correction, *format, packet->silent, sink);
      if (!peak) {
        // The stream is released unstopped and the file kept as it stands.
        const std::string text = fmt::format("Unsupported PCM bit depth: {}", peak.error());
        return end_with(text);
      }
      if (peak->value > sink.peak) sink.peak = peak->value;
      written += peak->frames;
    }
  }

  // Audio the device still held is covered by silence up to the present.
  fill_gap_with_silence(sink, written,
                        frames_at(seconds_since(clock, started), format->sample_rate),
                        format->channels, format->sample_rate);
  (void)device->stop();
  device.reset();
  DoneMessage result = std::unexpected(std::string("System-audio writer was already closed."));
  if (sink.writer) {
    WavWriter finishing = std::move(*sink.writer);
    sink.writer.reset();
    if (auto finished = finishing.finish(); !finished)
      result =
          std::unexpected(fmt::format("Could not finalize system-audio WAV: {}", finished.error()));
    else
      result = CaptureTotals{sink.samples_written, sink.peak};
  }
  (void)done.send(std::move(result));
}

}  // namespace

void loopback_capture_thread(std::filesystem::path path, Sender<ReadyMessage> ready,
                             Receiver<StopMessage> stop, Sender<DoneMessage> done,
                             std::unique_ptr<LoopbackDevice> device,
                             std::shared_ptr<platform::Clock> clock) {
  try {
    run_capture(path, ready, stop, done, device, *clock);
  } catch (const std::exception& e) {
    // The thread ends without a done message; the closed channels tell the commands so.
    util::diagnostic_line(
        fmt::format("[zelmar-zevuruvov] System-audio capture failed: {}", e.what()));
  }
}

}  // namespace zelmar::system_audio
