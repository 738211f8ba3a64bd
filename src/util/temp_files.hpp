#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "util/app_identifier.hpp"
#include "util/recording_names.hpp"
#include "util/unique_fd.hpp"

// The app's own files in its temporary directory: where they live, how they are created, and
// the guard that accepts a path only when it names one of them (their names: recording_names).
namespace zelmar::util {

// The app's temporary directory: "{state home}/com.morvalintex.zelmar-zevuruvov/recordings",
// the state home being $XDG_STATE_HOME when it is an absolute path, else ~/.local/state. A
// folder of the user's own that survives a reboot, unlike /tmp, so a recording that a crash or
// a power loss interrupted is still there at the next start; $TMPDIR has no say in it. Only
// named here; open_private_folder makes and checks it (start-up does, before anything else).
std::filesystem::path temp_dir();

// Opens the folder `dir`, first making it and any missing parent for the current user only
// (0700). It must be a folder of this user's own, not a link: one that others may reach is made
// private; one of another owner, or a link, is refused. The error says which folder and why.
std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& dir);

// The temporary directory for a caller about to create a file in it: made again (private) when
// it was removed by hand while the app runs, and refused as at start when it is a link or
// another user's. The error is open_private_folder's. A folder it makes again gets a shared
// instance lock of this process's, held until the process ends, before anything is written in it.
std::expected<std::filesystem::path, std::string> ready_temp_dir();
// A random version-4 UUID in lower-case hyphenated form; the error says that the system's
// random source failed, and why.
std::expected<std::string, std::string> new_uuid();

// "zelmar_zevuruvov_{fresh uuid}{suffix}" (derived_name); the error is new_uuid's.
std::expected<std::string, std::string> fresh_derived_name(std::string_view suffix);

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
