#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"

namespace zelmar::transcription {

// Runs the ffmpeg sidecar with `args`, handed over one by one without a shell. A failed run
// gives "ffmpeg exit {code}: {last three lines of its error output, newest first}".
std::expected<void, std::string> run_ffmpeg(const AppHandle& app,
                                            const std::vector<std::string>& args);

// Runs ffmpeg with `args` followed by "-y" and an output in the temporary directory that takes
// the name `final_name` only once ffmpeg succeeded and the file reached the disk
// (UnfinishedFile). Gives the final path; a failure leaves no output behind. `unflushed`, when
// given, is set to the failure of the folder flush after the rename (none when the name reached
// the disk or the file system cannot flush a folder).
std::expected<std::filesystem::path, std::string> run_ffmpeg_to(
    const AppHandle& app, std::vector<std::string> args, const std::string& final_name,
    std::error_code* unflushed = nullptr);

// The file that goes to the service: the input itself, or a converted copy in the temporary
// directory that the caller removes once it has served.
struct AudioToUpload {
  std::filesystem::path path;
  bool is_copy = false;
};

// Opus, FLAC, Ogg, WAV and MP3 files (by lower-cased extension) go as they are. A WebM file is
// repackaged into a new "…_norm.ogg" without re-encoding; anything else, and a WebM file that
// cannot be repackaged, is converted into a new "…_norm.wav" (16 kHz mono 16-bit PCM). The
// copies are made in the temporary directory under fresh names, never beside the input.
std::expected<AudioToUpload, std::string> normalize_audio(const AppHandle& app,
                                                          const std::string& input);

}  // namespace zelmar::transcription
