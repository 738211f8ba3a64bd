#pragma once

#include <optional>
#include <string>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

// The page's settings document, stored unread as config.json in the app data directory.
Result<std::optional<std::string>> load_app_config(const AppHandle& app);
Result<void> save_app_config(const AppHandle& app, const std::string& config_data);

// Plain text files at paths the user picked in a file dialog.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, const std::string& content);

void register_app_config_commands(CommandTable& table);

}  // namespace zelmar::commands
