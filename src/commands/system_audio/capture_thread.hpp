#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/system_audio/channel.hpp"
#include "commands/system_audio/wav_writer.hpp"
#include "platform/clock.hpp"
#include "platform/loopback_device.hpp"

namespace zelmar::system_audio {

// The first message of a capture: its start in milliseconds since the Unix epoch (frame 0 of
// the file lies there), or why it could not start.
using ReadyMessage = std::expected<std::uint64_t, std::string>;
struct StopMessage {};
struct CaptureTotals {
  // Sample values in the file: what was written, never what was meant to be.
  std::uint64_t samples_written = 0;
  float peak = 0.0f;
  // How long the capture ran, in milliseconds: a file that holds less lost the rest.
  std::uint64_t captured_ms = 0;
  // Why the file stopped taking samples before the end; none when it took them all.
  std::optional<std::string> write_error;
  bool operator==(const CaptureTotals&) const = default;
};
// The last message of a capture: what it wrote, or why it failed.
using DoneMessage = std::expected<CaptureTotals, std::string>;

// Frames the read buffer holds; a longer packet counts as a device failure.
inline constexpr std::uint32_t kReadBufferFrames = platform::kMaxPacketFrames;
// Longest stretch of silence one fill writes: a longer gap means the clock went wrong.
inline constexpr std::uint64_t kMaxGapSeconds = 300;
// Zero samples handed to the writer in one block at most.
inline constexpr std::size_t kSilenceBatchSamples = 1'048'576;

// Called from the capture thread the moment its file can take no more samples, with the I/O
// error's text; the capture then records nothing more and waits for its stop.
using WriteFailureReport = std::function<void(const std::string& error)>;

// The capture's output; touched only by its capture thread.
struct CaptureSink {
  std::optional<WavWriter> writer;
  float peak = 0.0f;
};

// Writes silence so the file reaches frame `target` from `written` frames; a gap beyond
// five minutes is reported on stderr and clamped. The caller moves its position to
// `target` whatever happened here.
void fill_gap_with_silence(CaptureSink& sink, std::uint64_t written, std::uint64_t target,
                           std::uint16_t channels, std::uint32_t sample_rate);

// Sends the wall-clock time as the ready message.
void send_capture_started(Sender<ReadyMessage>& ready, platform::Clock& clock);

// The body of one capture thread: records `device` into the WAV file at `path` until the stop
// message arrives or its sender is gone. Frame k of the file played k / rate after the start
// time of the ready message: the stream's frames are counted from a start settled over its first
// seconds, a stretch the server lost becomes silence of its length, and the output's drift
// against the monotonic clock is followed. The file's samples and sizes reach the disk at least
// every WavWriter::kSyncInterval. A write that fails ends the recording at once: `on_failure`
// hears of it, the file keeps what it took, and the done message (sent at the stop) names the
// failure. Sends exactly one done message before it returns.
void loopback_capture_thread(std::filesystem::path path, Sender<ReadyMessage> ready,
                             Receiver<StopMessage> stop, Sender<DoneMessage> done,
                             std::unique_ptr<platform::LoopbackDevice> device,
                             std::shared_ptr<platform::Clock> clock,
                             WriteFailureReport on_failure = {});

}  // namespace zelmar::system_audio
