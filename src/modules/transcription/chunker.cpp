#include "modules/transcription/chunker.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "modules/transcription/derived_path.hpp"
#include "modules/transcription/ffmpeg_output.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"

namespace zelmar::transcription {

namespace {

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
bool is_decimal_number(std::string_view s) {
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
  return util::lossy_utf8(output->stderr_bytes);
}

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

std::expected<double, std::string> get_audio_duration(const AppHandle& app,
                                                      const std::string& path) {
  auto probe = ffmpeg_probe(app, path);
  if (!probe) return std::unexpected(probe.error());
  if (auto duration = parse_duration(*probe)) return *duration;

  const SourceName source = source_name(path);
  const std::filesystem::path copy = beside(
      source,
      fmt::format("{}_fixed.{}", source.stem.value_or("audio"), source.extension.value_or("webm")));
  const std::string copy_text = copy.string();
  if (!util::is_valid_utf8(copy_text))
    return std::unexpected(
        fmt::format("Invalid remux output path {}", util::lossy_utf8(copy_text)));

  auto program = app.sidecar().resolve_sidecar("ffmpeg");
  if (!program)
    return std::unexpected(fmt::format("Couldn't locate bundled ffmpeg: {}", program.error()));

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
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);

  if (remux_failure) return std::unexpected(*remux_failure);
  if (!copy_probe) return std::unexpected(copy_probe.error());
  if (auto duration = parse_duration(*copy_probe)) return *duration;
  return std::unexpected(
      "ffmpeg could not determine duration even after remux — file may be corrupt");
}

}  // namespace zelmar::transcription
