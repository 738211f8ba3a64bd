/*
 * Loads a WAV file whole into memory and walks its chunks to fill a WavFile. The walk needs fmt
 * before data and ends at the first data chunk, so later chunks go unread. The fmt and data sizes
 * are checked against the bytes present before their bodies are used, while riff_size is stored as
 * found.
 */
#include "support/wav_file.hpp"

#include <cstdlib>
#include <cstring>

#include "support/temp_dir.hpp"

namespace zelmar::testing {

namespace {

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  // Going through uint8_t keeps a char above 0x7F from sign-extending: the bytes 80 BB 00 00 give
  // 48000.
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

std::uint16_t u16_at(const std::string& s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

}  // namespace

int WavFile::peak() const {
  int peak = 0;
  // Widened to int before abs, so -32768 gives 32768.
  for (std::int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

std::expected<WavFile, std::string> read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  WavFile wav;
  wav.file_size = bytes.size();
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return std::unexpected("not a RIFF/WAVE file");
  wav.riff_size = u32_at(bytes, 4);
  bool have_fmt = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32_at(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      // The last field read starts at body + 14 and takes two bytes, hence the minimum of 16.
      if (size < 16 || body + size > bytes.size()) return std::unexpected("short fmt chunk");
      wav.format_tag = u16_at(bytes, body);
      wav.channels = u16_at(bytes, body + 2);
      wav.sample_rate = u32_at(bytes, body + 4);
      wav.bits_per_sample = u16_at(bytes, body + 14);
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return std::unexpected("data before fmt");
      if (body + size > bytes.size()) return std::unexpected("data chunk runs past the file");
      wav.data_size = size;
      wav.samples.resize(size / 2);
      // An empty vector may have no storage at all, and memcpy takes no null pointer.
      if (!wav.samples.empty())
        std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
      return wav;
    }
    // An odd body is followed by a pad byte that its size leaves out: a body at 20 with size 5
    // puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  return std::unexpected("no data chunk");
}

}  // namespace zelmar::testing
