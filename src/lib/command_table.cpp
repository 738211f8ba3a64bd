#include "lib/command_table.hpp"

#include "commands/llm/generate_report.hpp"

namespace zelmar {

CommandTable build_command_table() {
  CommandTable table;
  commands::register_llm_commands(table);
  return table;
}

}  // namespace zelmar
