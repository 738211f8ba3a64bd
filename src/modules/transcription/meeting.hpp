#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "lib/app_handle.hpp"

namespace zelmar::transcription {

// The two single-channel halves of a mixed meeting recording.
struct MeetingSplitPaths {
  std::string local_path;   // left channel: the microphone
  std::string remote_path;  // right channel: the system audio
};

// Offsets beyond this (either way) are taken for a clock fault and ignored.
inline constexpr std::int64_t kMaxTrackOffsetMs = 30'000;

// The filter graph that joins the microphone (left) and the system track (right) into one
// stereo stream. A positive `sys_lead_ms` cuts that much from the start of the system track, a
// negative one delays it; the caller has already dropped an implausible offset.
std::string meeting_filter_graph(std::int64_t sys_lead_ms);

// The name the halves of `mixed_path` are built from: its final component without the last
// extension, "zelmar_zevuruvov_meeting" when it has none that is valid text.
std::string meeting_stem(std::string_view mixed_path);

// The tracks a mix was made from, when the mix cannot stand in for them.
struct KeptTracks {
  std::string mic_path;
  std::string system_path;
};

// A finished mix: its path, the tracks kept beside it, and how much of the aligned inputs it
// lacks.
struct MeetingMix {
  std::string path;
  // Set exactly when `complete` is false.
  std::optional<KeptTracks> kept_tracks;
  // mix_shortfall_ms of the lengths measured; 0 when the mix could not be measured.
  std::int64_t shortfall_ms = 0;
  // The mix's length as measured, none when it could not be measured.
  std::optional<double> duration_seconds;
  // The mix and both tracks were measured, the mix lacks at most kMaxMixShortfallMs, and its
  // name reached the disk: it stands in for the tracks, which are gone.
  bool complete = false;
};

// A mix that lacks more than this of its aligned inputs lost audio.
inline constexpr std::int64_t kMaxMixShortfallMs = 2'000;

// How much shorter (in whole milliseconds, never negative) a mix of `mixed_seconds` is than its
// inputs once aligned by `offset_ms`, the offset the mix applied (a positive one trimmed the
// system track, a negative one delayed it): the longer of the microphone track and the system
// track less that offset. ffmpeg states lengths in steps of 10 ms, so a shortfall of up to one
// step is none.
std::int64_t mix_shortfall_ms(double mic_seconds, double system_seconds, std::int64_t offset_ms,
                              double mixed_seconds);

// The lengths of a mix and its tracks, none where ffmpeg could not measure one; and how long
// the capture that wrote the system track ran, when this run knows it.
struct MixLengths {
  std::optional<double> mic, system, mixed;
  std::optional<double> system_captured;
};

// A system track may lack this much of its capture's length and still be whole: the file ends
// on the last whole frame, and ffmpeg states lengths in steps of 10 ms.
inline constexpr std::int64_t kMaxSystemTrackShortfallMs = 50;

// Whether the mix stands in for its tracks (complete) and how much it lacks. Unknown is not
// complete: a length that could not be measured keeps the tracks. A track that could not be
// measured adds nothing to the aligned inputs; a mix that could not be measured lacks 0. A system
// track shorter than its capture lost the rest (its file stopped taking samples): that mix is
// never complete, and lacks at least what the track lacks.
struct MixVerdict {
  std::int64_t shortfall_ms = 0;
  bool complete = false;
  // The system track lacks more of its capture than kMaxSystemTrackShortfallMs.
  bool system_track_short = false;
};
MixVerdict judge_mix(const MixLengths& lengths, std::int64_t offset_ms);

// Mixes the two temporary tracks into the meeting mix of their group in the temporary directory
// and, when it is complete (judge_mix) and its name reached the disk, removes both tracks; else
// keeps them, names them in the result and says why on the standard error stream.
// `system_captured_seconds`: how long the capture of the system track ran, when known.
Result<MeetingMix> mix_meeting_audio(const AppHandle& app, std::string_view mic_path,
                                     std::string_view system_path, std::int64_t sys_lead_ms,
                                     std::optional<double> system_captured_seconds = std::nullopt);

// Cuts a mixed recording into its two channels as 16 kHz MP3 files beside the temporary
// recordings; the mixed file stays.
Result<MeetingSplitPaths> split_meeting_audio(const AppHandle& app, std::string_view mixed_path);

}  // namespace zelmar::transcription
