#include <gtest/gtest.h>

#include "commands/app_config/app_config.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

using testing::CommandHarness;
using testing::read_file;

// config.json holds the new settings once the rename is done; a folder flush that fails after it
// is no failed save (it used to be reported as "atomic rename failed"). Seen from a child in
// which opening any folder fails.
TEST(AppConfigSave, SucceedsOnceTheRenameIsDoneThoughTheFolderFlushFails) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_app_config", R"({"configData":"{\"old\":1}"})").ok);
  const int status = testing::run_with_seccomp_filter(testing::refuse_opening_folders(), [&] {
    return save_app_config(h.app, "{\"new\":1}").has_value();
  });
  EXPECT_EQ(status, 0) << "the save was reported failed";
  EXPECT_EQ(read_file(h.app_data() / "config.json"), "{\"new\":1}");
  EXPECT_EQ(h.call("load_app_config").json, R"("{\"new\":1}")");
}

}  // namespace
}  // namespace zelmar::commands
