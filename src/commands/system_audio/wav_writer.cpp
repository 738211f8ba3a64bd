#include "commands/system_audio/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <utility>

#include "error.hpp"

namespace zelmar::system_audio {

namespace {

constexpr std::size_t kBufferSamples = 32 * 1024;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM.
constexpr unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The header with both sizes 0. More than two channels need the extensible format block,
// whose channel mask tells readers which speaker each channel feeds (0: none named).
std::string make_header(std::uint16_t channels, std::uint32_t sample_rate,
                        std::uint32_t channel_mask) {
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  const bool extensible = channels > 2;
  std::string h;
  h += "RIFF";
  put_u32(h, 0);
  h += "WAVEfmt ";
  put_u32(h, extensible ? 40 : 16);
  put_u16(h, extensible ? kFormatExtensible : kFormatPcm);
  put_u16(h, channels);
  put_u32(h, sample_rate);
  put_u32(h, sample_rate * block_align);
  put_u16(h, block_align);
  put_u16(h, 16);
  if (extensible) {
    put_u16(h, 22);
    put_u16(h, 16);
    put_u32(h, std::popcount(channel_mask) == channels ? channel_mask : 0);
    h.append(reinterpret_cast<const char*>(kPcmSubformat), sizeof kPcmSubformat);
  }
  h += "data";
  put_u32(h, 0);
  return h;
}

// Writes all of `size` bytes at `offset`; on failure the error text, with how much got out.
std::expected<void, std::string> write_at(int fd, const void* data, std::size_t size,
                                          std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return std::unexpected(os_error_text(EIO));
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path,
                                                        std::uint16_t channels,
                                                        std::uint32_t sample_rate,
                                                        std::uint32_t channel_mask) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const std::string header = make_header(channels, sample_rate, channel_mask);
  WavWriter writer(fd, static_cast<std::uint32_t>(header.size()));
  // Whole frames only, and no more than the 32-bit size fields can describe.
  const std::uint64_t frame = std::max<std::uint64_t>(2, std::uint64_t{channels} * 2);
  const std::uint64_t room = std::numeric_limits<std::uint32_t>::max() - (header.size() - 8);
  writer.max_data_bytes_ = room / frame * frame;
  if (auto r = write_at(fd, header.data(), header.size(), 0); !r) return std::unexpected(r.error());
  return writer;
}

WavWriter::WavWriter(int fd, std::uint32_t header_bytes)
    : fd_(fd), header_bytes_(header_bytes), buffer_(kBufferSamples) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      header_bytes_(other.header_bytes_),
      data_bytes_(other.data_bytes_),
      max_data_bytes_(other.max_data_bytes_),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)) {}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  (void)complete_header();
  close_quietly();
}

bool WavWriter::write_sample_slow(std::int16_t sample) {
  if (data_bytes_ + 2 * (buffered_ + 1) > max_data_bytes_) return false;
  if (!flush()) return false;
  buffer_[buffered_++] = sample;
  return true;
}

bool WavWriter::write_silence(std::size_t count) {
  while (count > 0) {
    if (buffered_ == buffer_.size() && !flush()) return false;
    const std::uint64_t limit = (max_data_bytes_ - data_bytes_) / 2 - buffered_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, buffer_.size() - buffered_, limit}));
    if (n == 0) return false;
    std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), n, std::int16_t{0});
    buffered_ += n;
    count -= n;
  }
  return true;
}

std::expected<void, std::string> WavWriter::flush() {
  if (buffered_ == 0) return {};
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < buffered_; ++i)
      buffer_[i] = static_cast<std::int16_t>(std::byteswap(static_cast<std::uint16_t>(buffer_[i])));
  }
  const std::size_t bytes = buffered_ * 2;
  buffered_ = 0;
  const std::uint64_t end = header_bytes_ + data_bytes_;
  if (auto r = write_at(fd_, buffer_.data(), bytes, end); !r) {
    // Drop what got out of this buffer, so the file never ends in part of a sample.
    (void)::ftruncate(fd_, static_cast<off_t>(end));
    return r;
  }
  data_bytes_ += bytes;
  return {};
}

std::expected<void, std::string> WavWriter::complete_header() {
  std::string riff, data;
  put_u32(riff, static_cast<std::uint32_t>(header_bytes_ - 8 + data_bytes_));
  put_u32(data, static_cast<std::uint32_t>(data_bytes_));
  if (auto r = write_at(fd_, riff.data(), 4, 4); !r) return r;
  return write_at(fd_, data.data(), 4, header_bytes_ - 4);
}

void WavWriter::close_quietly() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, std::string> WavWriter::finish() {
  if (fd_ < 0) return std::unexpected("the file is already closed");
  auto result = flush();
  if (result) result = complete_header();
  if (!result) {
    close_quietly();
    return result;
  }
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace zelmar::system_audio
