/*
 * Starts the application and judges it by its exit code and its standard error output. The death
 * tests pass `run` a set of start-up steps in which some are replaced by versions that report or
 * fail; the quit posted by the registration step ends a successful run. The set-up hook is also
 * tested by itself, and `AppExecutableTest` launches the built program for failures inside the
 * toolkit. Environment variables steer where data goes and which display is used, so they are set
 * before the start.
 */
#include "shell/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app_handle.hpp"
#include "platform/process_runner.hpp"
#include "qt_application.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::shell {
namespace {

using zelmar::testing::ScopedEnv;
using zelmar::testing::TempDir;

void say(const std::string& line) {
  std::fprintf(stderr, "[step] %s\n", line.c_str());
  std::fflush(stderr);
}

// Set by the sweep step, which must therefore run before the steps that compare their thread with
// it.
std::thread::id main_thread;

// Stack size of the calling thread, or 0 if its attributes cannot be read.
std::size_t stack_bytes() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Start-up with its own pieces, each telling on the standard error stream what it saw. The
// registration ends the run once it has looked at the window.
StartupSteps observed_steps(std::filesystem::path kept) {
  StartupSteps steps = default_startup_steps();
  steps.trace = [](std::string_view step) { say(std::string(step)); };
  steps.sweep = [kept] {
    main_thread = std::this_thread::get_id();
    say("sweep ran, kept " + kept.filename().string());
    return RecoveryQueue{{kept}};
  };
  steps.build_context = [] {
    say(fmt::format(
        "context built {} with a stack of {} bytes",
        std::this_thread::get_id() == main_thread ? "on the main thread" : "on its own thread",
        stack_bytes()));
    return build_app_context();
  };
  steps.registration = [](AppHandle& app) {
    say(fmt::format(
        "registration {} for {}",
        std::this_thread::get_id() == main_thread ? "on the main thread" : "on its own thread",
        app.app_data_dir()->filename().string()));
    // Registration runs on its own thread and widgets belong to the main one, so the look at the
    // window is queued there. Quitting inside the same call makes sure the look comes first.
    QMetaObject::invokeMethod(
        qApp,
        [] {
          for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == "main" && window->isVisible())
              say("window main shown: " + window->windowTitle().toStdString());
          }
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  };
  return steps;
}

// Writable and with static lifetime, since `QApplication` keeps referring to the argument strings
// while it exists.
char program_name[] = "zelmar-zevuruvov";
char* program_argv[] = {program_name, nullptr};

class RunDeathTest : public ::testing::Test {
 protected:
  // Sets variables but makes no `QApplication`, which is left to `run` in the child process.
  RunDeathTest() { zelmar::testing::use_offscreen_web_engine(); }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};
  // Cleared so that a port set in the caller's environment cannot turn debugging on in these runs.
  ScopedEnv debug_{"ZELMAR_REMOTE_DEBUG_PORT", nullptr};
};

TEST_F(RunDeathTest, StartUpTakesItsStepsInOrderAndTheSetupHookFollowsTheWindow) {
  // The first lines must follow one another directly; from `application` on, `.*` lets other
  // output come between. The expected stack is 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EXIT(run(1, program_argv, observed_steps(dir_ / "zelmar_zevuruvov_left.webm")),
              ::testing::ExitedWithCode(0),
              "\\[step\\] sweep\n"
              "\\[step\\] sweep ran, kept zelmar_zevuruvov_left.webm\n"
              "\\[step\\] builder\n"
              "\\[step\\] facilities\n"
              "\\[step\\] state\n"
              "\\[step\\] dispatcher\n"
              "\\[step\\] context\n"
              "\\[step\\] context built on its own thread with a stack of 8388608 bytes\n"
              "\\[step\\] application\n"
              ".*\\[step\\] window\n"
              ".*\\[step\\] setup hook\n"
              ".*\\[step\\] registration on its own thread for com.morvalintex.zelmar-zevuruvov\n"
              ".*\\[step\\] window main shown: Zelmar Zevuruvov\n");
}

// The environment is settled while no other thread reads it: the remote-debugging switch before
// the portal question's thread starts (it is running by the sweep), the engine's colour scheme
// before the toolkit starts threads of its own (it exists by "application object").
TEST_F(RunDeathTest, StartUpSettlesTheEnvironmentBeforeOtherThreadsCanReadIt) {
  // Set to a leftover value, so `unset` at the sweep shows that start-up removed it.
  ScopedEnv stale_switch("QTWEBENGINE_REMOTE_DEBUGGING", "stale");
  ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);
  StartupSteps steps = observed_steps(dir_ / "zelmar_zevuruvov_left.webm");
  steps.trace = [](std::string_view step) {
    if (step != "sweep" && step != "application object") return;
    const char* remote = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const char* engine = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    say(fmt::format("{}: remote debugging {}, engine flags {}", step, remote ? remote : "unset",
                    engine ? engine : "unset"));
  };
  // Either colour scheme passes; what counts is that the flag is missing at the sweep and present
  // at the second point.
  EXPECT_EXIT(run(1, program_argv, steps), ::testing::ExitedWithCode(0),
              "\\[step\\] sweep: remote debugging unset, engine flags unset\n"
              ".*\\[step\\] application object: remote debugging unset, engine flags "
              "--blink-settings=preferredColorScheme=[01]\n");
}

TEST_F(RunDeathTest, AFailingContextBuilderEndsStartUpWith101BeforeAnyWindow) {
  StartupSteps steps = observed_steps(dir_ / "zelmar_zevuruvov_left.webm");
  // The return type is spelled out because the body just throws, and it would otherwise be deduced
  // as void.
  steps.build_context = []() -> AppContext {
    throw std::runtime_error("the icon table is damaged");
  };
  // The closing `$` allows nothing after the message, so no later step was traced.
  EXPECT_EXIT(run(1, program_argv, steps), ::testing::ExitedWithCode(101),
              "\\[step\\] context\n"
              "the icon table is damaged\n"
              "creating the generated application context failed\n$");
}

TEST(SetupHook, HandsTheRegistrationItsOwnHandleWithoutWaitingForIt) {
  zelmar::testing::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  platform::SystemProcessRunner runner;
  struct NoEvents : EventSink {
    void emit(std::string_view, std::string) override {}
  } events;
  std::promise<void> release;
  std::promise<std::filesystem::path> seen;
  {
    AppHandle app = system_app_handle(runner, events);
    // Run in place, the task would block on `gate` for ever, as `release` is set after the hook
    // returns; reaching that line proves it runs elsewhere. The gate is a shared future so that
    // the lambda can be copied.
    setup_hook(app, [&, gate = release.get_future().share()](AppHandle& own) {
      gate.wait();
      seen.set_value(*own.app_data_dir());
    });
  }
  // The hook returned while the task still waits, and its handle outlived the caller's.
  release.set_value();
  EXPECT_EQ(seen.get_future().get(), dir.path() / "com.morvalintex.zelmar-zevuruvov");
}

// Whether process `pid` is gone: reaped, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  std::string stat = zelmar::testing::read_file(fmt::format("/proc/{}/stat", pid));
  if (stat.empty()) return true;
  // The command name stands in parentheses and may contain blanks or parentheses itself, so the
  // state letter is sought after the last one: `412 (ffmpeg) Z 1` gives `Z`, two characters on.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(RunDeathTest, ClosingTheWindowEndsTheFfmpegRunsInFlight) {
  // The death test runs in a fresh start of this program with a directory of its own: it
  // learns where to note ffmpeg's process id from the environment.
  const char* noted = std::getenv("ZELMAR_TEST_FFMPEG_PID_FILE");
  // The parent finds the variable unset, picks a file in its own directory and passes the name on;
  // the child, whose `dir_` is another, writes to that same file.
  const std::filesystem::path pid_file = noted ? noted : (dir_ / "ffmpeg.pid").string();
  ScopedEnv pass_on("ZELMAR_TEST_FFMPEG_PID_FILE", pid_file.string());
  StartupSteps steps = default_startup_steps();
  steps.sweep = [] { return RecoveryQueue(); };
  steps.registration = [pid_file](AppHandle& app) {
    // An ffmpeg run that would never end by itself, as a command runs it.
    std::thread([&sidecar = app.sidecar(), pid_file] {
      auto ffmpeg = sidecar.resolve_sidecar("ffmpeg");
      // `$$` is the shell's process id, and `exec` keeps it for ffmpeg. The id goes to a `.part`
      // file that is then renamed, so a reader never finds the file half written.
      const std::string script = fmt::format(
          "echo $$ > '{}.part' && mv '{}.part' '{}' && exec '{}' -v error -re -f lavfi -i "
          "anullsrc -f null -",
          pid_file.string(), pid_file.string(), pid_file.string(), ffmpeg->string());
      (void)sidecar.run("/bin/sh", {"-c", script});
    }).detach();
    // Holds back the quit until ffmpeg is about to run, for at most 30 seconds; after that the run
    // ends anyway and the missing id fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  };
  EXPECT_EXIT(run(1, program_argv, steps), ::testing::ExitedWithCode(0), "");

  const std::string pid_text = zelmar::testing::read_file(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "ffmpeg never started";
  const pid_t pid = std::stoi(pid_text);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The application's exit and ffmpeg's end are not one event, so the process gets some time to
  // go.
  while (!ended(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended(pid)) << "ffmpeg " << pid << " outlived the application";
  // Cleans up after a failure; the endless run would otherwise stay behind.
  if (!ended(pid)) ::kill(pid, SIGKILL);
}

// The real executable, for failures that happen inside the toolkit.
struct Exit {
  // Empty when the program could not be run at all; `diagnostics` then holds the runner's error in
  // place of the standard error output.
  std::optional<int> code;
  std::string diagnostics;
};

class AppExecutableTest : public ::testing::Test {
 protected:
  Exit start(std::vector<std::pair<std::string, std::string>> environment) {
    // Kept alive until the program has ended, since it takes its environment from this process.
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (auto& [name, value] : environment)
      scoped.push_back(std::make_unique<ScopedEnv>(name, value));
    platform::SystemProcessRunner runner;
    auto output = runner.run(ZELMAR_APP_EXECUTABLE, {});
    if (!output) return {std::nullopt, output.error()};
    return {output->exit_code, output->stderr_bytes};
  }

  std::vector<std::pair<std::string, std::string>> private_places() const {
    return {{"HOME", dir_.path().string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_STATE_HOME", (dir_ / "state").string()},
            {"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
  }

  TempDir dir_;
};

TEST_F(AppExecutableTest, WithoutAUsableDisplayItEndsWith101AfterTheSweep) {
  const auto recordings = dir_ / "state" / "com.morvalintex.zelmar-zevuruvov" / "recordings";
  std::filesystem::create_directories(recordings);
  // A leftover the sweep should delete: its absence at the end shows that the sweep came before
  // the toolkit failed.
  const auto derived = recordings / "zelmar_zevuruvov_a1_chunk_000.mp3";
  testing::write_file(derived, "left over");
  auto environment = private_places();
  environment.push_back({"QT_QPA_PLATFORM", "xcb"});
  environment.push_back({"DISPLAY", ":64999"});
  const Exit exit = start(environment);
  EXPECT_EQ(exit.code, 101);
  EXPECT_NE(exit.diagnostics.find("error while running application: "), std::string::npos)
      << exit.diagnostics;
  EXPECT_FALSE(std::filesystem::exists(derived));
}

TEST_F(AppExecutableTest, WhenTheWebViewCannotBeMadeItEndsWith101AndSaysSo) {
  auto environment = private_places();
  // A platform that needs no display, so the failure comes from the missing helper program below.
  environment.push_back({"QT_QPA_PLATFORM", "offscreen"});
  environment.push_back({"QTWEBENGINEPROCESS_PATH", (dir_ / "missing").string()});
  const Exit exit = start(environment);
  EXPECT_EQ(exit.code, 101);
  EXPECT_NE(exit.diagnostics.find("Failed to setup app: "), std::string::npos) << exit.diagnostics;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "zelmar-zevuruvov"));
}

}  // namespace
}  // namespace zelmar::shell
