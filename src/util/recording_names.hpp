#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The names of the app's files in the temporary directory. Every writer (the capture, the
// recorder, the mix, the split, the conversions, the parts) names its files here, and the
// start-up sweep and recovery read them back here, so the two sides always agree.
//
// A recording group is what belongs to one recording: "zelmar_zevuruvov_{G}.{ext}" (the
// microphone, or a plain recording), "zelmar_zevuruvov_{G}_system.wav" (what the computer
// played during a meeting) and "zelmar_zevuruvov_{G}_meeting.m4a" (the two joined). Every other
// file is derived from one of these and carries a marker; an ffmpeg output still being written
// carries the unfinished marker until it is complete.
namespace zelmar::util {

// Every temporary file of ours starts with this; the sweep and the path guard rely on it.
inline constexpr std::string_view kRecordingPrefix = "zelmar_zevuruvov_";

// What one of our names stands for.
enum class TempFileKind { Recording, SystemTrack, MeetingMix, Derived };
struct TempFileName {
  TempFileKind kind;
  // The group name (what follows the prefix, without the kind's ending); empty for derived
  // files.
  std::string group;
};
// None when the name does not begin with the prefix.
std::optional<TempFileName> classify_temp_file_name(std::string_view name);

// "zelmar_zevuruvov_{group}.{extension}".
std::string recording_name(std::string_view group, std::string_view extension);
// "zelmar_zevuruvov_{group}_system.wav".
std::string system_track_name(std::string_view group);
// "zelmar_zevuruvov_{group}_meeting.m4a".
std::string meeting_mix_name(std::string_view group);

// The halves of a mix are named after its stem; this one stands in for a stem that is unusable.
inline constexpr std::string_view kFallbackMeetingStem = "zelmar_zevuruvov_meeting";
// "{stem}_micsplit.mp3" (the microphone side) and "{stem}_syssplit.mp3" (the other side).
std::string local_half_name(std::string_view mix_stem);
std::string remote_half_name(std::string_view mix_stem);

// Endings of the copies and parts transcription makes, after "zelmar_zevuruvov_{uuid}".
inline constexpr std::string_view kNormalisedOggSuffix = "_norm.ogg";
inline constexpr std::string_view kNormalisedWavSuffix = "_norm.wav";
// "_chunk_{number}.{extension}".
std::string part_suffix(std::uint64_t number, std::string_view extension);
// "_fixed.{extension}": a repackaged copy made only to be measured.
std::string measuring_copy_suffix(std::string_view extension);
// "zelmar_zevuruvov_{uuid}{suffix}".
std::string derived_name(std::string_view uuid, std::string_view suffix);

// The ending of the name an ffmpeg output is written under until it is complete:
// "_unfinished_" followed by its final name without the prefix (so its extension, which tells
// ffmpeg the format, stays last). `final_name` begins with the prefix.
std::string unfinished_suffix(std::string_view final_name);

// The lock every running instance holds, in the temporary directory beside the recordings.
// Without the prefix, so neither the sweep nor the path guard ever takes it for a recording.
inline constexpr std::string_view kInstanceLockName = "instance.lock";

}  // namespace zelmar::util
