#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "util/files.hpp"

namespace zelmar::commands {

// The page's settings document, stored unread as config.json in the app data directory.
Result<std::optional<std::string>> load_app_config(const AppHandle& app);

// With `keep_unreadable` (the page could not use the config.json it loaded), that file is first
// kept beside as "config.json.unreadable-<UTC date-time>" (20261217-041500Z, with "-2", "-3"…
// when the name is taken), and the result is the kept file's path; none when there was no
// config.json to keep. A save that fails keeps nothing. config.json is never missing, not even
// after a crash half-way: it holds the old settings or the new ones, and what a crashed save
// staged beside it is removed by the next save. `step_done`: see util::replace_file.
Result<std::optional<std::filesystem::path>> save_app_config(
    const AppHandle& app, const std::string& config_data, bool keep_unreadable = false,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const util::ReplaceStepDone& step_done = {});

// Plain text files at paths the user picked in a file dialog.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, const std::string& content);

void register_app_config_commands(CommandTable& table);

}  // namespace zelmar::commands
