#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zelmar::system_audio {

// Writes a RIFF/WAVE file of interleaved 16-bit little-endian PCM through its own buffer.
// The header's sizes are filled in by finish(); a writer destroyed without finish() fills
// them in the same way (ignoring failures), so every file it created ends as a valid WAV.
class WavWriter {
 public:
  // Creates (or truncates) the file and writes the header. The error is the I/O error text.
  // `channel_mask` names the speakers of more than two channels (the WAV channel mask, the
  // channels in the order of its bits); 0, or a mask that does not name one speaker for each
  // channel, writes the channels without speaker positions.
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path,
                                                      std::uint16_t channels,
                                                      std::uint32_t sample_rate,
                                                      std::uint32_t channel_mask = 0);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  ~WavWriter();

  // False when the sample could not be taken (a failed write of the buffer, or a file that
  // reached the format's 4 GiB limit).
  bool write_sample(std::int16_t sample) {
    if (buffered_ < buffer_.size() && data_bytes_ + 2 * (buffered_ + 1) <= max_data_bytes_) {
      buffer_[buffered_++] = sample;
      return true;
    }
    return write_sample_slow(sample);
  }

  // Appends `count` zero samples as one block; false when not all of them could be written.
  bool write_silence(std::size_t count);

  // Writes what is buffered, completes the header and closes the file.
  std::expected<void, std::string> finish();

  // Sample values written so far, buffered ones included.
  std::uint64_t samples() const { return data_bytes_ / 2 + buffered_; }

 private:
  WavWriter(int fd, std::uint32_t header_bytes);
  bool write_sample_slow(std::int16_t sample);
  std::expected<void, std::string> flush();
  std::expected<void, std::string> complete_header();
  void close_quietly();

  int fd_ = -1;
  std::uint32_t header_bytes_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t max_data_bytes_ = 0;
  std::vector<std::int16_t> buffer_;
  std::size_t buffered_ = 0;
};

}  // namespace zelmar::system_audio
