#include "modules/transcription/meeting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "modules/transcription/chunker.hpp"
#include "modules/transcription/normalize.hpp"
#include "text/unicode.hpp"
#include "util/diagnostic.hpp"
#include "util/path_name.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"
#include "util/unfinished_file.hpp"

namespace zelmar::transcription {

namespace {

namespace fs = std::filesystem;

// ffmpeg's "Duration:" states hundredths of a second.
constexpr std::int64_t kDurationStepMs = 10;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The path as text, when it is valid UTF-8.
std::optional<std::string> path_text(const fs::path& path) {
  if (!text::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

ZelmarError invalid(const char* message) {
  return ZelmarError::of(ErrorKind::ValidationError, message);
}

// The length ffmpeg reports, or none.
std::optional<double> measured_duration(const AppHandle& app, const std::string& path) {
  auto seconds = get_audio_duration(app, path);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return *seconds;
}

}  // namespace

// The system track is folded to mono with every channel at full weight: a capture whose
// channels name no speaker (an output of auxiliary channels) reads to ffmpeg as 5.1 or 7.1, whose
// fourth channel it would otherwise drop as the low-frequency one.
std::string meeting_filter_graph(std::int64_t sys_lead_ms) {
  std::string prefix;
  if (sys_lead_ms < 0)
    prefix = fmt::format("adelay=delays={}:all=1,", 0 - static_cast<std::uint64_t>(sys_lead_ms));
  else if (sys_lead_ms > 0)
    prefix = fmt::format("atrim=start={}.{:03},asetpts=PTS-STARTPTS,", sys_lead_ms / 1000,
                         sys_lead_ms % 1000);
  return fmt::format(
      "[0:a]aresample=48000,aformat=channel_layouts=mono[mic];"
      "[1:a]{}aresample=48000:lfe_mix_level=1,aformat=channel_layouts=mono,apad[sys];"
      "[mic][sys]join=inputs=2:channel_layout=stereo[out]",
      prefix);
}

std::string meeting_stem(std::string_view mixed_path) {
  auto stem = util::source_name(mixed_path).stem;
  if (!stem || !text::is_valid_utf8(*stem)) return std::string(util::kFallbackMeetingStem);
  return *stem;
}

std::int64_t mix_shortfall_ms(double mic_seconds, double system_seconds, std::int64_t offset_ms,
                              double mixed_seconds) {
  const double aligned =
      std::max(mic_seconds, system_seconds - static_cast<double>(offset_ms) / 1000.0);
  const double shortfall = std::round(1000.0 * (aligned - mixed_seconds));
  return shortfall > static_cast<double>(kDurationStepMs) ? static_cast<std::int64_t>(shortfall)
                                                          : 0;
}

MixVerdict judge_mix(const MixLengths& lengths, std::int64_t offset_ms) {
  if (!lengths.mixed) return {};
  std::int64_t shortfall = mix_shortfall_ms(lengths.mic.value_or(0.0), lengths.system.value_or(0.0),
                                            offset_ms, *lengths.mixed);
  bool track_short = false;
  if (lengths.system_captured && lengths.system) {
    const double lacking = std::round(1000.0 * (*lengths.system_captured - *lengths.system));
    if (lacking > static_cast<double>(kMaxSystemTrackShortfallMs)) {
      track_short = true;
      shortfall = std::max(shortfall, static_cast<std::int64_t>(lacking));
    }
  }
  return {shortfall,
          lengths.mic && lengths.system && !track_short && shortfall <= kMaxMixShortfallMs,
          track_short};
}

namespace {

// The group the mix joins: its tracks' own, so that the sweep and recovery see the mix and
// whatever tracks it kept as one recording. A track named otherwise (a microphone recording
// saved whole) gives way to the other; with neither, the mix is a group of its own.
std::expected<std::string, std::string> mix_group(const fs::path& mic, const fs::path& system) {
  const auto system_name = util::classify_temp_file_name(system.filename().string());
  if (system_name && system_name->kind == util::TempFileKind::SystemTrack)
    return system_name->group;
  const auto mic_name = util::classify_temp_file_name(mic.filename().string());
  if (mic_name && mic_name->kind == util::TempFileKind::Recording && !mic_name->group.empty())
    return mic_name->group;
  return util::new_uuid();
}

}  // namespace

Result<MeetingMix> mix_meeting_audio(const AppHandle& app, std::string_view mic_path,
                                     std::string_view system_path, std::int64_t sys_lead_ms,
                                     std::optional<double> system_captured_seconds) {
  auto mic = util::validate_temp_recording_path(mic_path);
  if (!mic) return std::unexpected(mic.error());
  auto system = util::validate_temp_recording_path(system_path);
  if (!system) return std::unexpected(system.error());

  const auto group = mix_group(*mic, *system);
  if (!group) return fail(ErrorKind::TranscriptionError, group.error());
  const std::string output_name = util::meeting_mix_name(*group);
  if (!path_text(util::temp_dir() / output_name))
    return std::unexpected(invalid("Invalid output path"));
  const auto mic_text = path_text(*mic);
  if (!mic_text) return std::unexpected(invalid("Invalid mic path"));
  const auto system_text = path_text(*system);
  if (!system_text) return std::unexpected(invalid("Invalid system-audio path"));

  std::int64_t offset = sys_lead_ms;
  if (offset > kMaxTrackOffsetMs || offset < -kMaxTrackOffsetMs) {
    util::diagnostic_line(fmt::format(
        "[zelmar-quarn] meeting mix: implausible track offset {}ms, ignoring", sys_lead_ms));
    offset = 0;
  }

  // The tracks go only once the mix's name is on the disk: a power loss before that could take
  // the mix away with them.
  std::error_code unflushed;
  auto mixed = run_ffmpeg_to(
      app,
      {"-i", *mic_text, "-i", *system_text, "-filter_complex", meeting_filter_graph(offset), "-map",
       "[out]", "-shortest", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"},
      output_name, &unflushed);
  if (!mixed)
    return fail(ErrorKind::TranscriptionError,
                fmt::format("Failed to merge meeting audio: {}", mixed.error()));
  MeetingMix result{mixed->native(), std::nullopt};

  // The mix is judged against the inputs as it aligned them: the capture's lead alone makes the
  // raw system track longer than any mix of it.
  const MixLengths lengths{measured_duration(app, *mic_text), measured_duration(app, *system_text),
                           measured_duration(app, result.path), system_captured_seconds};
  const MixVerdict verdict = judge_mix(lengths, offset);
  result.duration_seconds = lengths.mixed;
  result.shortfall_ms = verdict.shortfall_ms;
  result.complete = verdict.complete && !unflushed;
  if (result.complete) {
    remove_quietly(*mic);
    remove_quietly(*system);
    return result;
  }
  std::string why;
  if (unflushed)
    why =
        fmt::format("meeting mix {} may not survive a power loss (its folder was not flushed: {})",
                    result.path, os_error_text(unflushed));
  else if (!lengths.mixed)
    why = "the meeting mix's length could not be measured";
  else if (!lengths.mic || !lengths.system)
    why = fmt::format("the {} track's length could not be measured",
                      lengths.mic ? "system-audio" : "microphone");
  else if (verdict.system_track_short)
    why = fmt::format("the system-audio track is {:.1f}s but its capture ran {:.1f}s",
                      *lengths.system, *system_captured_seconds);
  else
    why = fmt::format("meeting mix is {:.1f}s but the longest input was {:.1f}s", *lengths.mixed,
                      *lengths.mixed + static_cast<double>(verdict.shortfall_ms) / 1000.0);
  util::diagnostic_line(fmt::format(
      "[zelmar-zevuruvov] {} — keeping both source recordings rather than deleting them", why));
  result.kept_tracks = KeptTracks{*mic_text, *system_text};
  return result;
}

Result<MeetingSplitPaths> split_meeting_audio(const AppHandle& app, std::string_view mixed_path) {
  auto mixed = util::validate_temp_recording_path(mixed_path);
  if (!mixed) return std::unexpected(mixed.error());
  const auto mixed_text = path_text(*mixed);
  if (!mixed_text) return std::unexpected(invalid("Invalid mixed path"));

  const std::string stem = meeting_stem(*mixed_text);
  const std::string local_name = util::local_half_name(stem);
  const std::string remote_name = util::remote_half_name(stem);
  const auto local_text = path_text(util::temp_dir() / local_name);
  if (!local_text) return std::unexpected(invalid("Invalid split path"));
  const auto remote_text = path_text(util::temp_dir() / remote_name);
  if (!remote_text) return std::unexpected(invalid("Invalid split path"));

  auto split_failed = [](const std::string& why) {
    return fail(ErrorKind::TranscriptionError,
                fmt::format("Failed to split meeting audio: {}", why));
  };
  auto local = util::UnfinishedFile::create(local_name);
  if (!local) return split_failed(local.error());
  auto remote = util::UnfinishedFile::create(remote_name);
  if (!remote) return split_failed(remote.error());

  // Each half: one channel of the split, resampled to 16 kHz and encoded as MP3. The channel
  // count is given because ffmpeg 5.1 otherwise widens a split channel back to stereo for the
  // encoder, and each upload should carry only its own side once.
  auto half = [](const char* label, const fs::path& path) {
    return std::vector<std::string>{"-map", label,        "-ac",  "1",   "-ar",        "16000",
                                    "-c:a", "libmp3lame", "-b:a", "64k", path.string()};
  };
  std::vector<std::string> args = {"-y", "-i", *mixed_text, "-filter_complex",
                                   "[0:a]channelsplit=channel_layout=stereo[l][r]"};
  std::ranges::copy(half("[l]", local->path()), std::back_inserter(args));
  std::ranges::copy(half("[r]", remote->path()), std::back_inserter(args));
  std::expected<void, std::string> split = run_ffmpeg(app, args);
  if (split) split = local->finish();
  if (split) split = remote->finish();
  if (!split) {
    // The local half may have its final name already.
    remove_quietly(local->final_path());
    return split_failed(split.error());
  }
  return MeetingSplitPaths{*local_text, *remote_text};
}

}  // namespace zelmar::transcription
