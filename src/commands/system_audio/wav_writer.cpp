#include "commands/system_audio/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <utility>

#include "error.hpp"
#include "util/unique_fd.hpp"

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

// The header of a file without samples: the data chunk's size 0, the RIFF size the header's
// own, so the file is a valid empty WAV from the start. More than two channels need the
// extensible format block,
// whose channel mask tells readers which speaker each channel feeds (0: none named).
std::string make_header(std::uint16_t channels, std::uint32_t sample_rate,
                        std::uint32_t channel_mask) {
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  const bool extensible = channels > 2;
  std::string h;
  h += "RIFF";
  put_u32(h, extensible ? 60 : 36);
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

// Flushes the folder that names the file, so the name survives a power loss too; false when it
// could not be flushed (a file system without folder flushes counts as flushed).
bool flush_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  return ::fsync(dir.get()) == 0 || errno == EINVAL || errno == EOPNOTSUPP;
}

}  // namespace

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path,
                                                        std::uint16_t channels,
                                                        std::uint32_t sample_rate,
                                                        std::uint32_t channel_mask) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const std::string header = make_header(channels, sample_rate, channel_mask);
  WavWriter writer(fd, header, path);
  // Whole frames only, and no more than the 32-bit size fields can describe.
  const std::uint64_t frame = std::max<std::uint64_t>(2, std::uint64_t{channels} * 2);
  const std::uint64_t room = std::numeric_limits<std::uint32_t>::max() - (header.size() - 8);
  writer.max_data_bytes_ = room / frame * frame;
  if (auto r = write_at(fd, header.data(), header.size(), 0); !r) return std::unexpected(r.error());
  return writer;
}

WavWriter::WavWriter(int fd, std::string header, std::filesystem::path path)
    : fd_(fd),
      path_(std::move(path)),
      header_(std::move(header)),
      header_bytes_(static_cast<std::uint32_t>(header_.size())),
      buffer_(kBufferSamples) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      failure_(std::move(other.failure_)),
      last_sync_(other.last_sync_),
      folder_flushed_(other.folder_flushed_),
      header_(std::move(other.header_)),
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

std::expected<void, std::string> WavWriter::failed(std::string text) {
  if (!failure_) failure_ = text;
  // The fast path of write_sample() meets the limit and comes here, where the failure refuses.
  max_data_bytes_ = 0;
  return std::unexpected(std::move(text));
}

bool WavWriter::write_sample_slow(std::int16_t sample) {
  if (failure_) return false;
  if (data_bytes_ + 2 * (buffered_ + 1) > max_data_bytes_) {
    (void)failed("the file reached the 4 GiB limit of the WAV format");
    return false;
  }
  if (!flush()) return false;
  buffer_[buffered_++] = sample;
  return true;
}

bool WavWriter::write_silence(std::size_t count) {
  while (count > 0) {
    if (failure_) return false;
    if (buffered_ == buffer_.size() && !flush()) return false;
    const std::uint64_t limit = (max_data_bytes_ - data_bytes_) / 2 - buffered_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, buffer_.size() - buffered_, limit}));
    if (n == 0) {
      (void)failed("the file reached the 4 GiB limit of the WAV format");
      return false;
    }
    std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), n, std::int16_t{0});
    buffered_ += n;
    count -= n;
  }
  return true;
}

std::expected<void, std::string> WavWriter::flush() {
  if (failure_) return std::unexpected(*failure_);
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
    return failed(std::move(r.error()));
  }
  data_bytes_ += bytes;
  return {};
}

std::expected<void, std::string> WavWriter::sync() {
  if (fd_ < 0) return std::unexpected("the file is already closed");
  if (auto r = flush(); !r) return r;
  // The samples first, then the sizes that describe them: whatever order the disk takes pages
  // in, the header never claims samples that are not on it.
  if (::fdatasync(fd_) != 0) return failed(os_error_text(errno));
  if (auto r = complete_header(); !r) return failed(std::move(r.error()));
  if (::fdatasync(fd_) != 0) return failed(os_error_text(errno));
  if (!folder_flushed_) folder_flushed_ = flush_folder(path_);
  return {};
}

std::expected<void, std::string> WavWriter::sync_due(std::chrono::steady_clock::time_point now) {
  if (!last_sync_) last_sync_ = now;
  if (now - *last_sync_ < kSyncInterval) return {};
  last_sync_ = now;
  return sync();
}

// The whole header in one write, both sizes at once: a process ended between two writes would
// leave a RIFF size that disagrees with the data chunk's, and the header lies within the disk's
// first sector, which a power cut leaves either old or new.
std::expected<void, std::string> WavWriter::complete_header() {
  std::string header = header_;
  std::string riff, data;
  put_u32(riff, static_cast<std::uint32_t>(header_bytes_ - 8 + data_bytes_));
  put_u32(data, static_cast<std::uint32_t>(data_bytes_));
  header.replace(4, 4, riff);
  header.replace(header_bytes_ - 4, 4, data);
  return write_at(fd_, header.data(), header.size(), 0);
}

void WavWriter::close_quietly() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, std::string> WavWriter::finish() {
  if (fd_ < 0) return std::unexpected("the file is already closed");
  folder_flushed_ = false;
  auto result = sync();
  if (!result) {
    // What reached the file stays described by its header, as far as that can still be written.
    if (complete_header()) (void)::fdatasync(fd_);
    (void)flush_folder(path_);
    close_quietly();
    return result;
  }
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace zelmar::system_audio
