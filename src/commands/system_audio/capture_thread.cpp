#include "commands/system_audio/capture_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "commands/system_audio/track_placement.hpp"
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

// Converts each value of the packet to a 16-bit sample into `out`; returns the packet's peak.
template <typename T, typename Convert>
float convert_values(const std::byte* data, std::size_t values, std::int16_t* out,
                     Convert convert) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < values; ++i) {
    T value;
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    const auto [sample, magnitude] = convert(value);
    out[i] = sample;
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

struct Converted {
  std::int16_t sample;
  float magnitude;
};

// The packet's peak, its samples converted into `out`; or the integer bit depth that cannot be
// converted.
std::expected<float, std::uint16_t> convert_packet(const std::byte* data, std::size_t values,
                                                   const StreamFormat& format, std::int16_t* out) {
  if (format.type == SampleType::Float) {
    return convert_values<float>(data, values, out, [](float x) {
      // NaN fails every comparison, so it never raises the peak.
      const auto sample = std::isnan(x)
                              ? std::int16_t{0}
                              : static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      return Converted{sample, std::fabs(x)};
    });
  }
  switch (format.bits_per_sample) {
    case 16:
      return convert_values<std::int16_t>(data, values, out, [](std::int16_t s) {
        return Converted{s, std::fabs(static_cast<float>(s) * (1.0f / 32768.0f))};
      });
    case 32:
      return convert_values<std::int32_t>(data, values, out, [](std::int32_t s) {
        return Converted{static_cast<std::int16_t>(s >> 16),
                         static_cast<float>(std::fabs(static_cast<double>(s) / 2147483648.0))};
      });
    default:
      util::diagnostic_line(
          fmt::format("[zelmar-zevuruvov] Unsupported PCM bit depth: {}", format.bits_per_sample));
      return std::unexpected(format.bits_per_sample);
  }
}

struct ReadPacket {
  std::uint32_t frames = 0;
  bool silent = false;
  std::expected<std::chrono::steady_clock::time_point, std::string> ended =
      std::unexpected(std::string());
  bool discontinuity = false;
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
  const ReadPacket read{packet->frames, packet->silent, packet->ended, packet->discontinuity};
  if (!packet->silent && bytes > 0) std::memcpy(buffer.data(), packet->data.data(), bytes);
  if (auto released = device.release_packet(); !released) return std::unexpected(released.error());
  return read;
}

// A packet read and converted, waiting for its place.
struct WaitingPacket {
  std::uint32_t frames = 0;
  // frames × channels samples; empty for a packet the device reported as silence.
  std::vector<std::int16_t> samples;
};

// Writes the packet from frame `placed.skip` on with `placed.correction` frames repeated (> 0)
// or left out (< 0), spread evenly over it.
void write_placed(const WaitingPacket& packet, const TrackPlacement::Placed& placed,
                  std::uint16_t channels, CaptureSink& sink) {
  const std::uint32_t from = std::min(placed.skip, packet.frames);
  const std::uint32_t frames = packet.frames - from;
  if (frames == 0) return;
  WavWriter* writer = sink.writer ? &*sink.writer : nullptr;
  const std::size_t width = std::max<std::uint16_t>(channels, 1);
  const auto frame = [&](std::uint32_t f) {
    for (std::size_t c = 0; c < width; ++c) {
      const std::int16_t sample =
          packet.samples.empty() ? std::int16_t{0} : packet.samples[(from + f) * width + c];
      // A refused sample ends the writing: the writer takes none after its first failure.
      if (writer && !writer->write_sample(sample)) return;
    }
  };
  // Never more changes than every other frame could take.
  const auto changes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::abs(placed.correction)), frames / 2));
  std::uint32_t next_change = changes == 0 ? frames : frames / (changes + 1);
  std::uint32_t made = 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    if (f + 1 == next_change && made < changes) {
      ++made;
      next_change = static_cast<std::uint32_t>(std::uint64_t{frames} * (made + 1) / (changes + 1));
      // The frame before the split once more, or left out.
      if (placed.correction > 0) frame(f);
      if (placed.correction < 0) continue;
    }
    frame(f);
  }
}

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

// With ZELMAR_CAPTURE_TRACE naming a file, a capture writes a line for each packet it reads
// ("P arrived frames timing after_wait silent peak discontinuity", seconds since the start,
// timing -1e9 when there is none) and for each it places ("Q silence skip correction lost
// written", frames), so that a capture on a real server can be replayed through the placement.
class CaptureTrace {
 public:
  CaptureTrace() {
    if (const char* path = std::getenv("ZELMAR_CAPTURE_TRACE"); path && *path)
      file_ = std::fopen(path, "w");
  }
  ~CaptureTrace() {
    if (file_) std::fclose(file_);
  }
  CaptureTrace(const CaptureTrace&) = delete;
  CaptureTrace& operator=(const CaptureTrace&) = delete;

  void packet(const TrackPlacement::Packet& p, bool silent, float peak) {
    if (file_)
      std::fprintf(file_, "P %.6f %u %.6f %d %d %.5f %d\n", p.arrived, p.frames,
                   p.ended.value_or(-1e9), p.after_wait ? 1 : 0, silent ? 1 : 0,
                   static_cast<double>(peak), p.discontinuity ? 1 : 0);
  }
  void placed(const TrackPlacement::Placed& q, std::uint64_t written) {
    if (file_)
      std::fprintf(file_, "Q %llu %u %lld %llu %llu\n", static_cast<unsigned long long>(q.silence),
                   q.skip, static_cast<long long>(q.correction),
                   static_cast<unsigned long long>(q.lost),
                   static_cast<unsigned long long>(written));
  }

 private:
  std::FILE* file_ = nullptr;
};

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

std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<long double>(frames) * 1000 / sample_rate);
}

void run_capture(const std::filesystem::path& path, Sender<ReadyMessage>& ready,
                 Receiver<StopMessage>& stop, Sender<DoneMessage>& done,
                 std::unique_ptr<LoopbackDevice>& device, platform::Clock& clock,
                 const WriteFailureReport& on_failure) {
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
  TrackPlacement placement(format->sample_rate);
  // Packets read and not yet placed, oldest first, as the placement holds their evidence.
  std::deque<WaitingPacket> waiting;
  bool untimed_reported = false;
  CaptureTrace trace;

  // Writes each packet whose place is settled (every waiting one when `finishing`), with the
  // silence before it.
  const auto write_settled = [&](bool finishing) {
    while (auto placed = placement.next(finishing)) {
      trace.placed(*placed, written);
      if (placed->lost > 0)
        util::diagnostic_line(fmt::format(
            "[zelmar-zevuruvov] The sound server did not deliver {:.0f} ms of system audio at "
            "{:.3f} s of the track; silence holds its place",
            1000.0 * static_cast<double>(placed->lost) / format->sample_rate,
            static_cast<double>(written) / format->sample_rate));
      if (placed->silence > 0) {
        fill_gap_with_silence(sink, written, written + placed->silence, format->channels,
                              format->sample_rate);
        written += placed->silence;
      }
      if (waiting.empty()) return placed;
      const WaitingPacket& packet = waiting.front();
      const std::uint32_t kept = packet.frames - std::min(placed->skip, packet.frames);
      write_placed(packet, *placed, format->channels, sink);
      written = static_cast<std::uint64_t>(static_cast<std::int64_t>(written + kept) +
                                           (kept == 0 ? 0 : placed->correction));
      waiting.pop_front();
    }
    return std::optional<TrackPlacement::Placed>();
  };

  bool running = true;
  while (running) {
    device->wait(kWaitTimeout);
    if (stop_requested(stop)) break;
    // Drain every packet that is ready; the stop test waits for the next wake-up.
    bool after_wait = true;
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
      if (!timing && !untimed_reported) {
        untimed_reported = true;
        util::diagnostic_line(fmt::format(
            "[zelmar-zevuruvov] The sound server gives no usable timing ({}); counting system "
            "audio by its frames",
            timing.error()));
      }
      WaitingPacket read{.frames = frames, .samples = {}};
      float packet_peak = 0.0f;
      if (!packet->silent) {
        read.samples.resize(std::size_t{frames} * format->channels);
        const auto peak =
            convert_packet(buffer.data(), read.samples.size(), *format, read.samples.data());
        if (!peak) {
          // What came before is written, then the silence up to this packet; nothing of it, and
          // the stream is released unstopped with the file kept as it stands.
          placement.add({.arrived = seconds_since(clock, started), .frames = frames});
          write_settled(true);
          return end_with(fmt::format("Unsupported PCM bit depth: {}", peak.error()));
        }
        // The loudest sample seen, also of audio that played before the start.
        if (*peak > sink.peak) sink.peak = *peak;
        packet_peak = *peak;
      }
      const TrackPlacement::Packet timed{
          .arrived = seconds_since(clock, started),
          .frames = frames,
          .ended = timing ? std::optional(signed_seconds(*timing - started)) : std::nullopt,
          .after_wait = after_wait,
          .discontinuity = packet->discontinuity};
      trace.packet(timed, packet->silent, packet_peak);
      placement.add(timed);
      after_wait = false;
      waiting.push_back(std::move(read));
      write_settled(false);
    }
    if (sink.writer) (void)sink.writer->sync_due(clock.steady_now());
    if (sink.writer && sink.writer->failure()) break;
  }

  const std::optional<std::string> write_error =
      sink.writer ? sink.writer->failure() : std::nullopt;
  // Frames the capture ran, as far as the present: a file that holds less lost the rest.
  const auto ran = [&] {
    return std::max(written, frames_at(seconds_since(clock, started), format->sample_rate));
  };
  std::uint64_t captured = 0;
  if (write_error) {
    // Nothing more is recorded: a file that went on after a hole would put everything later out
    // of time with the microphone. What it took stays, described by its header.
    util::diagnostic_line(fmt::format(
        "[zelmar-zevuruvov] Could not write system-audio WAV: {}; the capture stops here",
        *write_error));
    if (on_failure) on_failure(*write_error);
  } else {
    // What is waiting is placed by what came so far; audio the device still held is covered by
    // silence up to the present.
    write_settled(true);
    captured = ran();
    fill_gap_with_silence(sink, written, captured, format->channels, format->sample_rate);
  }
  (void)device->stop();
  device.reset();
  DoneMessage result = std::unexpected(std::string("System-audio writer was already closed."));
  if (sink.writer) {
    WavWriter finishing = std::move(*sink.writer);
    sink.writer.reset();
    const auto finished = finishing.finish();
    // A write that failed, at the end or before, is a write failure: the file keeps what it
    // took. Only a file that could not be closed is a failed finish.
    if (finishing.failure() || finished)
      result = CaptureTotals{finishing.samples(), sink.peak, 0, finishing.failure()};
    else
      result =
          std::unexpected(fmt::format("Could not finalize system-audio WAV: {}", finished.error()));
  }
  if (write_error) {
    // The capture lasts until its stop, which is the length the file falls short of.
    for (;;) {
      auto message = stop.recv_for(kWaitTimeout);
      if (message || message.error() == RecvError::Disconnected) break;
    }
    captured = ran();
  }
  if (result) result->captured_ms = frames_to_ms(captured, format->sample_rate);
  (void)done.send(std::move(result));
}

}  // namespace

void loopback_capture_thread(std::filesystem::path path, Sender<ReadyMessage> ready,
                             Receiver<StopMessage> stop, Sender<DoneMessage> done,
                             std::unique_ptr<LoopbackDevice> device,
                             std::shared_ptr<platform::Clock> clock,
                             WriteFailureReport on_failure) {
  try {
    run_capture(path, ready, stop, done, device, *clock, on_failure);
  } catch (const std::exception& e) {
    // The thread ends without a done message; the closed channels tell the commands so.
    util::diagnostic_line(
        fmt::format("[zelmar-zevuruvov] System-audio capture failed: {}", e.what()));
  }
}

}  // namespace zelmar::system_audio
