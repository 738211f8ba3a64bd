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

// The tracks a mix was made from, when it came out too short to stand in for them.
struct KeptTracks {
  std::string mic_path;
  std::string system_path;
};

// A finished mix: its path, the tracks kept beside it, and how much of the aligned inputs it
// lacks.
struct MeetingMix {
  std::string path;
  std::optional<KeptTracks> kept_tracks;
  // max(0, aligned inputs - mix) in whole milliseconds; the aligned inputs are the longer of the
  // microphone track and the system track less the offset the mix applied.
  std::int64_t shortfall_ms = 0;
  // The mix's length as measured, none when it could not be measured.
  std::optional<double> duration_seconds;
};

// How much shorter (in whole milliseconds, never negative) a mix of `mixed_seconds` is than its
// inputs once aligned by `offset_ms`, the offset the mix applied (a positive one trimmed the
// system track, a negative one delayed it).
std::int64_t mix_shortfall_ms(double mic_seconds, double system_seconds, std::int64_t offset_ms,
                              double mixed_seconds);

// Mixes the two temporary tracks into the meeting mix of their group in the temporary directory
// and, when the mix is not more than 2 s shorter than the longer track, removes both tracks
// (after the mix reached the disk); else keeps them and names them in the result.
Result<MeetingMix> mix_meeting_audio(const AppHandle& app, std::string_view mic_path,
                                     std::string_view system_path, std::int64_t sys_lead_ms);

// Cuts a mixed recording into its two channels as 16 kHz MP3 files beside the temporary
// recordings; the mixed file stays.
Result<MeetingSplitPaths> split_meeting_audio(const AppHandle& app, std::string_view mixed_path);

}  // namespace zelmar::transcription
