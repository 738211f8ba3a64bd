#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"

namespace zelmar::transcription {

// Runs the ffmpeg sidecar with `args`, handed over one by one without a shell. A failed run
// gives "ffmpeg exit {code}: {last three lines of its error output, newest first}".
std::expected<void, std::string> run_ffmpeg(const AppHandle& app,
                                            const std::vector<std::string>& args);

}  // namespace zelmar::transcription
