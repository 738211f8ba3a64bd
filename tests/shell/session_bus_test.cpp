#include "shell/session_bus.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(SessionBusAddress, AnUnsetAddressNamesTheUsersBusOrNone) {
  TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string no_bus = "unix:path=/dev/null/no-session-bus";
  struct Case {
    const char* name;
    std::optional<std::string> address;
    bool user_bus;
    std::string expected;
  };
  const std::string user_bus = "unix:path=" + (runtime / "bus").string();
  const Case cases[] = {
      {"a set address is kept", "unix:path=/run/elsewhere", false, "unix:path=/run/elsewhere"},
      {"unset, without a bus socket in the runtime folder", std::nullopt, false, no_bus},
      {"empty, without a bus socket in the runtime folder", "", false, no_bus},
      {"unset, with the user's bus socket", std::nullopt, true, user_bus},
  };
  for (const Case& c : cases) {
    int listener = -1;
    if (c.user_bus) {
      listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (runtime / "bus").c_str());
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address ? &*c.address : nullptr);
    keep_session_bus_from_autolaunching();
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), c.expected.c_str()) << c.name;
    if (listener >= 0) {
      ::close(listener);
      std::filesystem::remove(runtime / "bus");
    }
  }
}

// The processes whose parent is this one, by name.
std::vector<std::pair<pid_t, std::string>> children() {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = testing::read_file("/proc/" + std::string(entry->d_name) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    // After the name: " S ppid ..."
    if (std::atoi(stat.c_str() + close + 4) == ::getpid())
      found.emplace_back(pid, stat.substr(open + 1, close - open - 1));
  }
  if (proc) ::closedir(proc);
  return found;
}

// The real app on the test display, started as from a session without a bus address: the
// toolkit's bus library and the keyring's would each start a bus (and the bus a keyring daemon)
// that outlive the app. This process adopts every orphan while the test runs, so a daemon that
// detached from its launcher still shows up as a child here.
TEST(SessionBusAutolaunch, AnAppWithoutABusAddressStartsNoBusAndTheKeyringSaysWhy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir;
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
  ScopedEnv debug("ZELMAR_REMOTE_DEBUG_PORT", nullptr);

  // The registration asks the keyring once the window is up; its failure is the last step here.
  constexpr std::string_view kRegistrationFailed = "[cloud] first-launch registration failed";
  const std::string seen = testing::run_until_printed(ZELMAR_APP_EXECUTABLE, kRegistrationFailed,
                                                      std::chrono::seconds(120));

  // The web engine's own processes end with it; a bus or keyring daemon would stay.
  std::vector<std::string> daemons;
  for (const auto& [pid, name] : children()) {
    if (name == "dbus-daemon" || name == "dbus-launch" || name.starts_with("gnome-keyring"))
      daemons.push_back(name);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(daemons, std::vector<std::string>{});
  EXPECT_NE(seen.find(kRegistrationFailed), std::string::npos) << seen;
  EXPECT_NE(seen.find("Couldn't access platform secure storage"), std::string::npos) << seen;
}

}  // namespace
}  // namespace zelmar::shell
