/*
 * Builds the table of commands by letting the cloud commands register themselves.
 */
#include "lib/command_table.hpp"

#include "cloud/account_commands.hpp"

namespace zelmar {

CommandTable build_command_table() {
  CommandTable table;
  commands::register_cloud_commands(table);
  return table;
}

}  // namespace zelmar
