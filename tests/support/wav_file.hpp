#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zelmar::testing {

// A 16-bit PCM WAV file as a test reads it back.
struct WavFile {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::uint64_t file_size = 0;
  std::vector<std::int16_t> samples;

  std::uint64_t frames() const { return channels ? samples.size() / channels : 0; }
  double seconds() const { return sample_rate ? double(frames()) / sample_rate : 0.0; }
  // Largest |sample| of the data.
  int peak() const;
};

// Reads the RIFF header, the fmt chunk and the data chunk; the error says what is wrong.
std::expected<WavFile, std::string> read_wav(const std::filesystem::path& path);

}  // namespace zelmar::testing
