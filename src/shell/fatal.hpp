#pragma once

#include <string>
#include <string_view>

namespace zelmar::shell {

// The exit status of every fatal start-up failure.
inline constexpr int kFatalExitStatus = 101;

// Writes `message` as one line to the standard error stream and ends the process with status
// 101, without running anything else.
[[noreturn]] void fatal_exit(std::string_view message);

// "unable to create thread with 8MiB stack: {reason}".
std::string context_thread_failure_text(std::string_view reason);
// The line that follows the builder's own message when building the context failed.
inline constexpr std::string_view kContextBuildFailedText =
    "creating the generated application context failed";
// "error while running application: {reason}".
std::string run_failure_text(std::string_view reason);
// "Failed to setup app: {reason}".
std::string setup_failure_text(std::string_view reason);

// What start-up is doing, so that a fatal message of the toolkit ends the process with the text
// that belongs to that phase.
enum class StartupPhase {
  BuildingApplication,  // toolkit application and web engine being created
  SettingUp,            // the window "main" and its web view being created
  Running,              // the event loop runs; the toolkit's own handling applies
};

// Installs the toolkit message handler: fatal messages before `Running` end the process with
// status 101 and the phase's text; everything else goes where it went before.
void install_fatal_message_handler();
void set_startup_phase(StartupPhase phase);

}  // namespace zelmar::shell
