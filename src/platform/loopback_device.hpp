#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zelmar::platform {

// Devices hand out packets of at most this many frames (a longer stretch in several packets);
// the capture's read buffer holds exactly this many.
inline constexpr std::uint32_t kMaxPacketFrames = 4096;

enum class SampleType : std::uint8_t { Integer, Float };

// The format in which the output device mixes, and so the format of every packet it delivers.
struct MixFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Width of one sample value as the device reports it (24 for packed 24-bit samples).
  std::uint16_t bits_per_sample = 0;
  // Bytes of one frame: one sample value for each channel.
  std::uint16_t block_align = 0;
  // Integer or float, or a description of a sample format that is neither.
  std::expected<SampleType, std::string> sample_type = SampleType::Integer;
  // The speakers the channels feed, as the WAV format's channel mask: bit 0 front left, 1 front
  // right, 2 front centre, 3 LFE, 4 back left, 5 back right, ...; the channels come in the
  // order of their bits. 0: the channels feed no speaker the format can name.
  std::uint32_t channel_mask = 0;
};

// One packet as the device holds it until it is released.
struct Packet {
  std::uint32_t frames = 0;
  // The device reports the packet as silence; `data` may then be empty.
  bool silent = false;
  // frames × block_align bytes (or nothing for a silent packet).
  std::span<const std::byte> data;
  // When the packet's audio ended (its last frame was captured, or for a monitor, played: a
  // monitor hands out audio before the output plays it, so this may lie ahead), on the steady
  // clock, as the sound server's own clock tells it; its first frame lies `frames` before
  // that. Why the server cannot tell, when it cannot.
  std::expected<std::chrono::steady_clock::time_point, std::string> ended =
      std::unexpected(std::string("no timing"));
  // The device lost its stream and opened another (the output switched, or the server ended
  // the stream) before this packet: its frames do not follow the last packet's, and only the
  // times tell how much played in between.
  bool discontinuity = false;
};

// Records what the default output device plays. Each method is one step of opening,
// running and closing the capture; errors are a description of the cause, which the caller
// puts into its own message. A device is used by one thread only, which also destroys it;
// destruction releases everything it acquired, in reverse order.
class LoopbackDevice {
 public:
  virtual ~LoopbackDevice() = default;

  // Reaches the sound system.
  virtual std::expected<void, std::string> connect() = 0;
  // Finds the default output device.
  virtual std::expected<void, std::string> find_default_output() = 0;
  // The output device's mix format.
  virtual std::expected<MixFormat, std::string> mix_format() = 0;
  // Sets up the loopback stream in the mix format.
  virtual std::expected<void, std::string> open_stream() = 0;
  // Starts the stream; packets may arrive from then on.
  virtual std::expected<void, std::string> start() = 0;
  // Sleeps until a packet may be ready or `timeout` has passed; never fails.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  // The next packet, 0 frames when none is ready. It stays valid until release_packet().
  virtual std::expected<Packet, std::string> next_packet() = 0;
  // Hands the packet of the last next_packet() back to the device, also one of 0 frames.
  virtual std::expected<void, std::string> release_packet() = 0;
  // Stops the stream.
  virtual std::expected<void, std::string> stop() = 0;
};

}  // namespace zelmar::platform
