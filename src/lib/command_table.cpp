#include "lib/command_table.hpp"

namespace zelmar {

CommandTable build_command_table() {
  CommandTable table;
  return table;
}

}  // namespace zelmar
