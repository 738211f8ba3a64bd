/*
 * Plays a LoopbackScript back as a loopback device, so a test decides what each capture step
 * returns and when. Each scripted wait moves the script's clock and queues that wake's packets;
 * next_packet and release_packet then hand them out one at a time. Device and test share the
 * script: its mutex and condition variable let the test wait until the device is idle, held at a
 * gate or destroyed.
 */
#include "support/scripted_loopback.hpp"

#include <deque>
#include <stdexcept>

namespace zelmar::testing {

class ScriptedDevice final : public platform::LoopbackDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<LoopbackScript> script) : script_(std::move(script)) {
    ++script_->devices_made_;
  }
  ~ScriptedDevice() override {
    std::lock_guard lock(script_->mutex_);
    ++script_->destroyed_;
    script_->changed_.notify_all();
  }

  std::expected<void, std::string> connect() override {
    // The hook runs before the scripted failure is looked up, so it also runs for a connect that
    // fails.
    if (script_->on_connect) script_->on_connect();
    return step(ScriptedStep::Connect);
  }
  std::expected<void, std::string> find_default_output() override {
    return step(ScriptedStep::FindOutput);
  }
  std::expected<platform::MixFormat, std::string> mix_format() override {
    if (auto r = step(ScriptedStep::MixFormat); !r) return std::unexpected(r.error());
    return script_->format;
  }
  std::expected<void, std::string> open_stream() override { return step(ScriptedStep::OpenStream); }
  std::expected<void, std::string> start() override { return step(ScriptedStep::Start); }

  void wait(std::chrono::milliseconds timeout) override {
    if (script_->throw_in_wait) throw std::runtime_error("scripted device fault");
    std::unique_lock lock(script_->mutex_);
    if (next_wake_ < script_->wakes.size()) {
      const ScriptedWake& wake = script_->wakes[next_wake_++];
      // A gated wake reports its arrival, then blocks until open_gate, whatever the timeout. The
      // flag stays set after that call, so later gated wakes pass at once.
      if (wake.gated) {
        script_->at_gate_ = true;
        script_->changed_.notify_all();
        script_->changed_.wait(lock, [&] { return script_->gate_open_; });
      }
      script_->clock->set_elapsed(wake.at);
      woke_at_ = wake.at;
      // Replaces the queue: packets left over from the previous wake are dropped.
      pending_.assign(wake.packets.begin(), wake.packets.end());
      return;
    }
    // All wakes are used up. From here each call sleeps until the timeout or a notification, and
    // wait_settled can return.
    script_->idle_ = true;
    script_->changed_.notify_all();
    script_->changed_.wait_for(lock, timeout);
  }

  std::expected<platform::Packet, std::string> next_packet() override {
    handed_out_ = false;
    // A default packet tells the caller that this wake has nothing more.
    if (pending_.empty()) return platform::Packet{};
    if (pending_.front().error) {
      std::string cause = *pending_.front().error;
      // A scripted error is removed at once, since release_packet only removes packets that were
      // handed out.
      pending_.pop_front();
      return std::unexpected(cause);
    }
    handed_out_ = true;
    // The packet stays at the front until released, so a second call without a release returns the
    // same one.
    const ScriptedPacket& p = pending_.front();
    platform::Packet packet{p.frames, p.silent, p.data};
    packet.discontinuity = p.discontinuity;
    if (p.timing_error)
      packet.ended = std::unexpected(*p.timing_error);
    else
      packet.ended = std::chrono::steady_clock::time_point(p.ended.value_or(woke_at_));
    return packet;
  }

  std::expected<void, std::string> release_packet() override {
    // Without a packet handed out this does nothing, so a release after an empty or failed
    // next_packet neither drops a packet nor raises the count.
    if (handed_out_) {
      pending_.pop_front();
      ++script_->packets_released_;
      handed_out_ = false;
    }
    return {};
  }

  std::expected<void, std::string> stop() override {
    ++script_->stops_;
    if (script_->on_stop) script_->on_stop();
    return step(ScriptedStep::Stop);
  }

 private:
  std::expected<void, std::string> step(ScriptedStep s) {
    // The entry is not used up: a step listed in failures fails on every call.
    auto it = script_->failures.find(s);
    if (it != script_->failures.end()) return std::unexpected(it->second);
    return {};
  }

  std::shared_ptr<LoopbackScript> script_;
  // The position belongs to the device, so a second device on the same script starts again at the
  // first wake, while the script's counters add up over both.
  std::size_t next_wake_ = 0;
  std::chrono::nanoseconds woke_at_{};
  std::deque<ScriptedPacket> pending_;
  bool handed_out_ = false;
};

system_audio::CaptureBackend scripted_backend(std::shared_ptr<LoopbackScript> script,
                                              std::chrono::milliseconds ready_timeout,
                                              std::chrono::milliseconds done_timeout) {
  system_audio::CaptureBackend b;
  b.clock = script->clock;
  b.make_device = [script] { return make_scripted_device(script); };
  b.ready_timeout = ready_timeout;
  b.done_timeout = done_timeout;
  return b;
}

bool LoopbackScript::wait_settled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A destroyed device counts as settled too, because one that failed early never reaches the idle
  // state.
  return changed_.wait_for(lock, timeout, [&] { return idle_ || destroyed_ > 0; });
}

bool LoopbackScript::wait_at_gate(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return at_gate_; });
}

void LoopbackScript::open_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = true;
  changed_.notify_all();
}

bool LoopbackScript::wait_destroyed(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return destroyed_ >= count; });
}

std::unique_ptr<platform::LoopbackDevice> make_scripted_device(
    std::shared_ptr<LoopbackScript> script) {
  return std::make_unique<ScriptedDevice>(std::move(script));
}

platform::MixFormat float_format(std::uint16_t channels, std::uint32_t rate) {
  // Four bytes per 32-bit sample: two channels give a block of 8 bytes.
  return {channels, rate, 32, static_cast<std::uint16_t>(channels * 4),
          platform::SampleType::Float};
}

platform::MixFormat int_format(std::uint16_t bits, std::uint16_t channels, std::uint32_t rate) {
  // Bits are rounded up to whole bytes: 24-bit stereo gives 3 * 2 = 6, and 12 bits take 2 bytes
  // per sample.
  return {channels, rate, bits, static_cast<std::uint16_t>(channels * ((bits + 7) / 8)),
          platform::SampleType::Integer};
}

ScriptedPacket packet_of_bytes(std::uint32_t frames, std::uint16_t block_align, std::byte fill,
                               bool silent) {
  ScriptedPacket p;
  p.frames = frames;
  p.silent = silent;
  // Sized to match the format's block: 480 frames of 8 bytes give 3840 bytes, filled even when the
  // packet is marked silent.
  p.data.assign(std::size_t{frames} * block_align, fill);
  return p;
}

}  // namespace zelmar::testing
