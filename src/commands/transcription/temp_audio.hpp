#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

Result<std::string> save_temp_audio(std::string_view audio_base64, std::string_view extension);
Result<void> delete_temp_audio(std::string_view path);
Result<std::string> copy_audio_to(std::string_view source_path, std::string_view dest_path);

void register_temp_audio_commands(CommandTable& table);

}  // namespace zelmar::commands
