#include "support/command_harness.hpp"

namespace zelmar::testing {

namespace {
std::string sub(const TempDir& d, const char* name) {
  std::filesystem::create_directories(d.path() / name);
  return (d.path() / name).string();
}
}  // namespace

CommandHarness::CommandHarness()
    : data_env_("XDG_DATA_HOME", sub(dir_, "data")), tmp_env_("TMPDIR", sub(dir_, "tmp")) {}

Reply CommandHarness::call(std::string name, std::string args_json) {
  return dispatcher.call(std::move(name), std::move(args_json));
}

}  // namespace zelmar::testing
