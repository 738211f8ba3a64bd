/*
 * Builds the command table by handing one empty table to each command group's register function in
 * turn, then returning it to the caller. The groups share nothing here but that table. A new group
 * needs its own register call in this list before its commands can be dispatched.
 */
#include "app/command_table.hpp"

#include "cloud/account_commands.hpp"
#include "commands/app_config/app_config.hpp"
#include "commands/history/history.hpp"
#include "commands/llm/generate_report.hpp"
#include "commands/system_audio/system_audio_commands.hpp"
#include "commands/transcription/meeting_commands.hpp"
#include "commands/transcription/recovery.hpp"
#include "commands/transcription/temp_audio.hpp"
#include "commands/transcription/transcribe.hpp"

namespace zelmar {

CommandTable build_command_table() {
  CommandTable table;
  commands::register_app_config_commands(table);
  commands::register_history_commands(table);
  commands::register_cloud_commands(table);
  commands::register_temp_audio_commands(table);
  commands::register_recovery_commands(table);
  commands::register_transcribe_commands(table);
  commands::register_system_audio_commands(table);
  commands::register_meeting_commands(table);
  commands::register_llm_commands(table);
  return table;
}

}  // namespace zelmar
