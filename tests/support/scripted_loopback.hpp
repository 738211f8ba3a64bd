#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/system_audio/capture_control.hpp"
#include "platform/clock.hpp"
#include "platform/loopback_device.hpp"

namespace zelmar::testing {

// A clock that moves only when told; the wall clock stands at `wall_base` when no time has
// passed yet.
class FakeClock final : public platform::Clock {
 public:
  static constexpr std::chrono::milliseconds kWallBase{1'765'000'000'123};

  void set_elapsed(std::chrono::nanoseconds elapsed) { elapsed_ns_ = elapsed.count(); }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            kWallBase + std::chrono::nanoseconds(elapsed_ns_.load())));
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(elapsed_ns_.load()));
  }

 private:
  std::atomic<std::int64_t> elapsed_ns_{0};
};

struct ScriptedPacket {
  std::uint32_t frames = 0;
  bool silent = false;
  std::vector<std::byte> data;
  // When set, reading this packet fails with this cause instead.
  std::optional<std::string> error;
  // The fake sound server's clock: when the packet's audio ended, on the fake clock. Unset: at
  // the wake-up that hands it out, as if the server sent each packet the moment it was done.
  std::optional<std::chrono::nanoseconds> ended;
  // When set, the server cannot tell when this packet ended, for this reason.
  std::optional<std::string> timing_error;
  // The device reopened its stream before this packet.
  bool discontinuity = false;
};

// One wake-up of the capture thread: the clock moves to `at`, then `packets` are ready.
struct ScriptedWake {
  std::chrono::nanoseconds at{};
  std::vector<ScriptedPacket> packets;
  // Waits for LoopbackScript::open_gate() before the packets become ready.
  bool gated = false;
};

enum class ScriptedStep { Connect, FindOutput, MixFormat, OpenStream, Start, Stop };

// What scripted devices do and what they saw; shared by the test and every device made from
// it. Set the configuration before a capture starts.
class LoopbackScript {
 public:
  platform::MixFormat format;
  std::map<ScriptedStep, std::string> failures;
  std::vector<ScriptedWake> wakes;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Run on the capture thread inside connect() and stop(), e.g. to hold a device there.
  std::function<void()> on_connect;
  std::function<void()> on_stop;
  // wait() throws: the thread dies without a done message.
  bool throw_in_wait = false;

  // True once a device used up its wakes and sits idle in wait(), or was destroyed.
  bool wait_settled(std::chrono::milliseconds timeout);
  // True once a device reached a gated wake.
  bool wait_at_gate(std::chrono::milliseconds timeout);
  void open_gate();
  // True once `count` devices were destroyed.
  bool wait_destroyed(int count, std::chrono::milliseconds timeout);

  int devices_made() const { return devices_made_; }
  int packets_released() const { return packets_released_; }
  int stops() const { return stops_; }

 private:
  friend class ScriptedDevice;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool idle_ = false;
  bool at_gate_ = false;
  bool gate_open_ = false;
  int destroyed_ = 0;
  std::atomic<int> devices_made_{0};
  std::atomic<int> packets_released_{0};
  std::atomic<int> stops_{0};
};

std::unique_ptr<platform::LoopbackDevice> make_scripted_device(
    std::shared_ptr<LoopbackScript> script);

// Captures from devices of `script`, timed by its clock; always supported.
system_audio::CaptureBackend scripted_backend(
    std::shared_ptr<LoopbackScript> script,
    std::chrono::milliseconds ready_timeout = std::chrono::seconds(5),
    std::chrono::milliseconds done_timeout = std::chrono::seconds(5));

platform::MixFormat float_format(std::uint16_t channels, std::uint32_t rate = 48000);
platform::MixFormat int_format(std::uint16_t bits, std::uint16_t channels,
                               std::uint32_t rate = 48000);

// A packet holding `values` (interleaved) in the device's native layout.
template <typename T>
ScriptedPacket packet_of(const std::vector<T>& values, std::uint16_t channels,
                         bool silent = false) {
  ScriptedPacket p;
  p.frames = static_cast<std::uint32_t>(values.size() / channels);
  p.silent = silent;
  p.data.resize(values.size() * sizeof(T));
  std::memcpy(p.data.data(), values.data(), p.data.size());
  return p;
}

// `frames` frames of `block_align` bytes, every byte `fill`.
ScriptedPacket packet_of_bytes(std::uint32_t frames, std::uint16_t block_align,
                               std::byte fill = std::byte{0x40}, bool silent = false);

}  // namespace zelmar::testing
