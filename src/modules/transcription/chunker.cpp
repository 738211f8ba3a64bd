/*
 * Measures audio by running ffmpeg and reading its error output, and cuts a file into equal
 * stretches of time meant to fit an upload limit. The split needs the file's size and duration;
 * the duration comes from ffmpeg's description of the file, or of a stream copy when the first
 * gives none. Number parsing is strict, so text that is not a plain decimal yields no value.
 * Failures travel as strings in std::expected, and a failed cut first removes the parts already
 * finished.
 */
#include "modules/transcription/chunker.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <vector>

#include "modules/transcription/ffmpeg_output.hpp"
#include "text/unicode.hpp"
#include "util/path_name.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"
#include "util/unfinished_file.hpp"

namespace zelmar::transcription {

namespace {

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
bool is_decimal_number(std::string_view s) {
  // strtod alone would also take "inf", "nan", "0x10" and leading blanks, so the shape is checked
  // by hand: "5.", ".5" and "1e3" pass, "." and "1e" do not.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_number(std::string_view s) {
  if (!is_decimal_number(s)) return std::nullopt;
  // The C locale keeps the decimal point a full stop whatever the user's locale says.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // A string_view need not end in a zero byte, which strtod_l relies on.
  const std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::expected<std::string, std::string> ffmpeg_probe(const AppHandle& app,
                                                     const std::string& path) {
  auto program = app.sidecar().resolve_sidecar("ffmpeg");
  if (!program)
    return std::unexpected(fmt::format(
        "Couldn't locate bundled ffmpeg: {}. Try reinstalling Zelmar Quarn.", program.error()));
  auto output = app.sidecar().run(*program, {"-i", path, "-f", "null", "-"});
  if (!output)
    return std::unexpected(fmt::format("Failed to run ffmpeg probe: {}", output.error()));
  return text::lossy_utf8(output->stderr_bytes);
}

// "Duration: 00:01:02.50, start: 0" is cut at the comma and split into 00, 01 and 02.50, giving 0
// × 3600 + 1 × 60 + 2.5 = 62.5 seconds.
std::optional<double> parse_duration(std::string_view probe_output) {
  constexpr std::string_view kLabel = "Duration:";
  const auto at = probe_output.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = probe_output.substr(at + kLabel.size());
  rest = text::trim(rest.substr(0, rest.find(',')));
  if (equals_ignoring_ascii_case(rest, "N/A")) return std::nullopt;

  std::vector<std::string_view> parts;
  while (true) {
    const auto colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  // Only the hours are trimmed: a blank inside "00: 01:02" makes the time unreadable.
  const auto hours = parse_number(text::trim(parts[0]));
  const auto minutes = parse_number(parts[1]);
  const auto seconds = parse_number(parts[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::optional<double> parse_decoded_length(std::string_view probe_output) {
  constexpr std::string_view kLabel = "time=";
  // ffmpeg repeats its progress line while it works, so the last match is the furthest point.
  const auto at = probe_output.rfind(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = probe_output.substr(at + kLabel.size());
  value = value.substr(0, value.find_first_of(" \t\r\n"));
  // Before the first sample ffmpeg may count from just below zero.
  if (value.starts_with('-')) return std::nullopt;
  std::vector<std::string_view> parts;
  while (true) {
    const auto colon = value.find(':');
    parts.push_back(value.substr(0, colon));
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  const auto hours = parse_number(parts[0]);
  const auto minutes = parse_number(parts[1]);
  const auto seconds = parse_number(parts[2]);
  // The leading minus had to be caught earlier as text, because "-00" parses to negative zero,
  // which is not below 0. This test catches signs further in, as in "00:-01:02".
  if (!hours || !minutes || !seconds || *hours < 0 || *minutes < 0 || *seconds < 0)
    return std::nullopt;
  const double length = *hours * 3600.0 + *minutes * 60.0 + *seconds;
  // Plain digits and exponents can still overflow: an hours field of "1e999" parses to infinity.
  if (!std::isfinite(length)) return std::nullopt;
  return length;
}

std::expected<double, std::string> get_audio_duration(const AppHandle& app,
                                                      const std::string& path) {
  auto probe = ffmpeg_probe(app, path);
  if (!probe) return std::unexpected(probe.error());
  // A value that can be read counts here, even zero, so the copy below is made only when the first
  // probe yields none.
  if (auto duration = parse_duration(*probe)) return *duration;

  const util::SourceName source = util::source_name(path);
  // Removed again whatever happens; still, while it exists it is an unfinished file.
  auto copy_name =
      util::fresh_derived_name(util::measuring_copy_suffix(source.extension.value_or("webm")));
  if (!copy_name) return std::unexpected(copy_name.error());
  auto copy = util::UnfinishedFile::create(*copy_name);
  if (!copy) return std::unexpected(copy.error());
  const std::string copy_text = copy->path().string();
  if (!text::is_valid_utf8(copy_text))
    return std::unexpected(
        fmt::format("Invalid remux output path {}", text::lossy_utf8(copy_text)));

  auto program = app.sidecar().resolve_sidecar("ffmpeg");
  if (!program)
    return std::unexpected(fmt::format("Couldn't locate bundled ffmpeg: {}", program.error()));

  // A default-made expected would hold an empty string as success, so this begins as an error.
  // That blank error is not returned: remux_failure is set whenever the second probe was not run,
  // and it is tested first.
  std::expected<std::string, std::string> copy_probe = std::unexpected(std::string());
  auto remux = app.sidecar().run(*program, {"-i", path, "-c", "copy", "-y", copy_text});
  std::optional<std::string> remux_failure;
  if (!remux) {
    remux_failure = fmt::format("Failed to run ffmpeg remux: {}", remux.error());
  } else if (remux->exit_code != 0) {
    remux_failure =
        fmt::format("ffmpeg remux failed (exit {}): {}", exit_code_text(remux->exit_code),
                    error_tail_newest_first(remux->stderr_bytes));
  } else {
    copy_probe = ffmpeg_probe(app, copy_text);
  }

  if (remux_failure) return std::unexpected(*remux_failure);
  if (!copy_probe) return std::unexpected(copy_probe.error());
  if (auto duration = parse_duration(*copy_probe)) return *duration;
  return std::unexpected(
      "ffmpeg could not determine duration even after remux — file may be corrupt");
}

std::expected<Chunks, std::string> split_into_chunks(const AppHandle& app, const std::string& audio,
                                                     double limit_mb) {
  struct stat st {};
  if (::stat(audio.c_str(), &st) != 0)
    return std::unexpected(fmt::format("Failed to read file metadata: {}", os_error_text(errno)));
  // The size is the divisor in the part length below.
  if (st.st_size == 0) return std::unexpected("Input file is empty");

  auto duration = get_audio_duration(app, audio);
  if (!duration) return std::unexpected(duration.error());
  if (*duration <= 0) return std::unexpected("Input file reports zero duration");

  // The order of the operations is part of the plan: the same inputs give the same cut points.
  const double part_length =
      limit_mb * 1024.0 * 1024.0 * *duration * 0.9 / static_cast<double>(st.st_size);
  if (part_length <= 0) return std::unexpected("Computed chunk duration is non-positive");
  // In that example 3600 / 810 = 4.44 rounds up to 5 parts, the last one shorter than the rest.
  const double count_estimate = std::ceil(*duration / part_length);
  // Written as a negation so that NaN, which an infinite duration leads to (infinity / infinity),
  // is refused too. The test must come before the cast, as converting a double beyond the
  // integer's range is undefined.
  if (!(count_estimate <= static_cast<double>(kMaxChunkCount)))
    return std::unexpected(fmt::format(
        "Refusing to cut the audio into more than {} parts; raise the upload size limit",
        kMaxChunkCount));
  const auto count = static_cast<std::uint64_t>(count_estimate);

  const std::string extension = util::source_name(audio).extension.value_or("wav");
  Chunks chunks{{}, part_length};
  auto& parts = chunks.parts;
  parts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Multiplying afresh keeps rounding errors from adding up over the parts; with 810 s parts, i
    // = 2 starts at 1620 s.
    const double start = static_cast<double>(i) * part_length;
    const auto name = util::fresh_derived_name(util::part_suffix(i + 1, extension));
    auto output = name ? util::UnfinishedFile::create(*name)
                       : std::expected<util::UnfinishedFile, std::string>(
                             std::unexpected(name.error()));
    std::expected<void, std::string> cut = std::unexpected(std::string());
    if (output) {
      cut = cut_chunk(app, audio, start, part_length, output->path());
      // A part is listed only after finish() succeeds, so a later failure finds just finished
      // files to remove.
      if (cut) cut = output->finish();
      if (cut) {
        parts.push_back(output->final_path());
        continue;
      }
    } else {
      cut = std::unexpected(output.error());
    }
    remove_chunk_files(parts);
    return std::unexpected(
        fmt::format("ffmpeg failed to create chunk {}/{}: {}", i + 1, count, cut.error()));
  }
  return chunks;
}

std::expected<void, std::string> cut_chunk(const AppHandle& app, const std::string& input,
                                           double start, double length,
                                           const std::filesystem::path& output) {
  auto program = app.sidecar().resolve_sidecar("ffmpeg");
  if (!program)
    return std::unexpected(fmt::format("Couldn't locate bundled ffmpeg: {}", program.error()));
  // Both -ss and -t stand before -i and so apply to the input: ffmpeg seeks to the start and reads
  // no further than the length. A stream copy cuts between packets, so the real edges can lie
  // slightly off the planned times.
  auto run = app.sidecar().run(
      *program, {"-ss", fmt::format("{:.3f}", start), "-t", fmt::format("{:.3f}", length), "-i",
                 input, "-c", "copy", "-y", output.string()});
  if (!run) return std::unexpected(fmt::format("Failed to run ffmpeg: {}", run.error()));
  if (run->exit_code == 0) return {};
  return std::unexpected(fmt::format("exit status {}: {}", exit_code_text(run->exit_code),
                                     error_tail_in_order(run->stderr_bytes)));
}

void remove_chunk_files(const std::vector<std::filesystem::path>& parts) {
  for (const auto& part : parts) {
    // The error_code overload reports failures instead of throwing, so one file that cannot be
    // removed does not stop the rest.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
}

}  // namespace zelmar::transcription
