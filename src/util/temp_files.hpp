#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"

// The app's own files in the temporary directory: where they live, how they are named and
// created, and the guard that accepts a path only when it names one of them.
namespace zelmar::util {

// Every temporary file of ours starts with this; the sweep and the path guard rely on it.
inline constexpr std::string_view kRecordingPrefix = "zelmar_zevuruvov_";

// Marks of files derived from another file, in the order the sweep tests them.
inline constexpr std::string_view kDerivedMarkers[] = {
    "_chunk_", "_fixed.", "_norm.", "_system.", "_meeting.", "_micsplit.", "_syssplit."};

// What one of our names stands for when a crashed run is cleared up. A meeting's two tracks
// share a group: "zelmar_zevuruvov_{U}.{ext}" (its microphone) and
// "zelmar_zevuruvov_{U}_system.wav" (what the computer played); a mix
// "zelmar_zevuruvov_{V}_meeting.m4a" is a group of its own; every other marked name is derived.
enum class TempFileKind { Recording, SystemTrack, MeetingMix, Derived };
struct TempFileName {
  TempFileKind kind;
  // The part after the prefix that the files of one group share; empty for derived files.
  std::string group;
};
// None when the name does not begin with the prefix.
std::optional<TempFileName> classify_temp_file_name(std::string_view name);
// "zelmar_zevuruvov_{group}_system.wav".
std::string system_track_name(std::string_view group);

std::filesystem::path temp_dir();
// A random version-4 UUID in lower-case hyphenated form; the error says that the system's
// random source failed, and why.
std::expected<std::string, std::string> new_uuid();

// Creates `path` as a new empty file readable by the current user only, never opening one that
// is there already (EEXIST then).
std::error_code create_exclusively(const std::filesystem::path& path);

// A new empty file of ours in the temporary directory, "zelmar_zevuruvov_{uuid}{suffix}",
// created exclusively and readable by the current user only: work files derived from a user's
// audio never land beside it, never replace a file that is there, and never meet another
// call's. `suffix` carries the file's marker, so the start-up sweep knows it as derived. The
// error is "Failed to create temporary audio file: {os error}".
std::expected<std::filesystem::path, std::string> create_derived_file(std::string_view suffix);

// Accepts only our own files in the temporary directory; returns the canonical path. Both the
// name as passed and the file it ends at (after links) must be ours, so a link named like a
// recording is judged by what it points at. The callers delete and write the canonical path,
// never the link.
Result<std::filesystem::path> validate_temp_recording_path(std::string_view path);

}  // namespace zelmar::util
