#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmar::system_audio {

// Writes a RIFF/WAVE file of interleaved 16-bit little-endian PCM through its own buffer.
// The header's sizes are filled in by sync() and finish(); a writer destroyed without finish()
// fills them in the same way (ignoring failures), so every file it created ends as a valid WAV.
// Between syncs the header describes what the last sync put on the disk, never more, so a file
// cut at any instant (a power loss) is a valid WAV of at least that much.
//
// The first failure (a write, a sync, the format's size limit) is final: the writer takes no
// sample after it, so the file never goes on after a hole, and samples() stays what the file
// holds.
class WavWriter {
 public:
  // How long written samples may wait for the disk at most, when sync_due() is called often.
  static constexpr std::chrono::seconds kSyncInterval{10};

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

  // Writes what is buffered, brings the header's sizes up to date and flushes the file's data
  // to the disk, and the first time its folder too, so the name survives a power loss as well.
  std::expected<void, std::string> sync();

  // sync() when kSyncInterval has passed since the last one; the first call starts the count.
  std::expected<void, std::string> sync_due(std::chrono::steady_clock::time_point now);

  // Writes what is buffered, completes the header, flushes the file and its folder to the disk
  // and closes the file.
  std::expected<void, std::string> finish();

  // Sample values written so far, buffered ones included.
  std::uint64_t samples() const { return data_bytes_ / 2 + buffered_; }

  // The first failure, as an I/O error text (or the size limit); none while all is well.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  WavWriter(int fd, std::string header, std::filesystem::path path);
  bool write_sample_slow(std::int16_t sample);
  std::expected<void, std::string> flush();
  std::expected<void, std::string> complete_header();
  std::expected<void, std::string> failed(std::string text);
  void close_quietly();

  int fd_ = -1;
  std::filesystem::path path_;
  std::optional<std::string> failure_;
  std::optional<std::chrono::steady_clock::time_point> last_sync_;
  bool folder_flushed_ = false;
  // The header as created; its two sizes are filled in each time it is written again.
  std::string header_;
  std::uint32_t header_bytes_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t max_data_bytes_ = 0;
  std::vector<std::int16_t> buffer_;
  std::size_t buffered_ = 0;
};

}  // namespace zelmar::system_audio
