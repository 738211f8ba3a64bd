#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"

namespace zelmar::transcription {

// Runs ffmpeg over `path` without writing anything ("-i", path, "-f", "null", "-") and returns
// its whole error output, in which ffmpeg describes the input, whatever its exit code.
std::expected<std::string, std::string> ffmpeg_probe(const AppHandle& app, const std::string& path);

// Seconds from the first "Duration: H:M:S," of a probe's output; none for "N/A" or anything
// unreadable. Every number it reads counts, zero and negative ones too.
std::optional<double> parse_duration(std::string_view probe_output);

// Seconds from the last "time=H:M:S" of a probe's output: how far ffmpeg got decoding the
// whole input, which is the length of a file whose container states none (a WebM written
// while recording). None when there is none, or it is unreadable or negative.
std::optional<double> parse_decoded_length(std::string_view probe_output);

// The duration of the file at `path`. When ffmpeg reports none, the file is repackaged once by
// stream copy into a new "…_fixed.{ext}" in the temporary directory, which is measured and
// then removed.
std::expected<double, std::string> get_audio_duration(const AppHandle& app,
                                                      const std::string& path);

// More parts than this would mean a limit far too small for the file; such a plan is refused
// rather than tried.
inline constexpr std::uint64_t kMaxChunkCount = 10000;

// The parts of one cut, first part first. Part i (counted from 0) starts at i × `part_length`
// seconds of the source.
struct Chunks {
  std::vector<std::filesystem::path> parts;
  double part_length = 0;
};

// Cuts `audio` by stream copy into parts of equal duration, each planned to fill 0.9 of
// `limit_mb` MiB, each a new "…_chunk_{n}.{ext}" in the temporary directory, under that name only
// once it is complete. On failure no part is left.
std::expected<Chunks, std::string> split_into_chunks(const AppHandle& app, const std::string& audio,
                                                     double limit_mb);

// One part: `length` seconds from `start`, both written with three decimals. A failed run gives
// "exit status {code}: {last three lines of the error output, oldest first}".
std::expected<void, std::string> cut_chunk(const AppHandle& app, const std::string& input,
                                           double start, double length,
                                           const std::filesystem::path& output);

// Removes each file, ignoring every failure.
void remove_chunk_files(const std::vector<std::filesystem::path>& parts);

}  // namespace zelmar::transcription
