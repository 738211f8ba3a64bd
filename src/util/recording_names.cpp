/*
 * Builds the names of the temporary files and sorts a name back into the kind of file it stands
 * for. The builders join a prefix, a group or uuid and an ending, and the classifier takes the
 * same pieces off again. A new ending for a derived file needs its marker in the list below, or
 * the classifier would take such a file for a recording.
 */
#include "util/recording_names.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace zelmar::util {

namespace {

constexpr std::string_view kSystemTrackSuffix = "_system.wav";
constexpr std::string_view kMeetingMixSuffix = "_meeting.m4a";
constexpr std::string_view kUnfinishedMarker = "_unfinished_";

// Marks of files derived from another file; an unfinished output is one too.
constexpr std::string_view kDerivedMarkers[] = {"_chunk_",    "_fixed.",        "_norm.",
                                                "_system.",   "_meeting.",      "_micsplit.",
                                                "_syssplit.", kUnfinishedMarker};

bool has_marker(std::string_view name) {
  for (std::string_view marker : kDerivedMarkers)
    if (name.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<TempFileName> classify_temp_file_name(std::string_view name) {
  if (!name.starts_with(kRecordingPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kRecordingPrefix.size());
  for (const auto& [suffix, kind] : {std::pair{kSystemTrackSuffix, TempFileKind::SystemTrack},
                                     std::pair{kMeetingMixSuffix, TempFileKind::MeetingMix}}) {
    // "zelmar_zevuruvov_G_system.wav" gives the group "G";
    // "zelmar_zevuruvov_U_unfinished_G_meeting.m4a" has a matching ending too, but the marker in
    // front of it sends it on to Derived.
    if (!rest.ends_with(suffix)) continue;
    const std::string_view group = rest.substr(0, rest.size() - suffix.size());
    // A part or a copy of a track carries a further marker in front: derived.
    if (!has_marker(name.substr(0, name.size() - suffix.size())))
      return TempFileName{kind, std::string(group)};
  }
  // The prefix is searched along with the rest, so its closing underscore can begin a marker:
  // "zelmar_zevuruvov_meeting.m4a" counts as derived.
  if (has_marker(name)) return TempFileName{TempFileKind::Derived, {}};
  // Only the last extension goes: "a.b.wav" leaves the group "a.b".
  const auto dot = rest.rfind('.');
  return TempFileName{TempFileKind::Recording,
                      std::string(dot == std::string_view::npos ? rest : rest.substr(0, dot))};
}

std::string recording_name(std::string_view group, std::string_view extension) {
  return fmt::format("{}{}.{}", kRecordingPrefix, group, extension);
}

std::string system_track_name(std::string_view group) {
  return fmt::format("{}{}{}", kRecordingPrefix, group, kSystemTrackSuffix);
}

std::string meeting_mix_name(std::string_view group) {
  return fmt::format("{}{}{}", kRecordingPrefix, group, kMeetingMixSuffix);
}

// No prefix is added, so the stem must bring its own, as kFallbackMeetingStem does.
std::string local_half_name(std::string_view mix_stem) {
  return fmt::format("{}_micsplit.mp3", mix_stem);
}

std::string remote_half_name(std::string_view mix_stem) {
  return fmt::format("{}_syssplit.mp3", mix_stem);
}

std::string part_suffix(std::uint64_t number, std::string_view extension) {
  return fmt::format("_chunk_{}.{}", number, extension);
}

std::string measuring_copy_suffix(std::string_view extension) {
  return fmt::format("_fixed.{}", extension);
}

std::string derived_name(std::string_view uuid, std::string_view suffix) {
  return fmt::format("{}{}{}", kRecordingPrefix, uuid, suffix);
}

std::string unfinished_suffix(std::string_view final_name) {
  // derived_name and create_derived_file put the prefix in front themselves; kept here, it would
  // stand twice in the name.
  if (final_name.starts_with(kRecordingPrefix)) final_name.remove_prefix(kRecordingPrefix.size());
  return fmt::format("{}{}", kUnfinishedMarker, final_name);
}

}  // namespace zelmar::util
