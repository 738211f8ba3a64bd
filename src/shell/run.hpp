#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/app_context.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"

namespace zelmar::shell {

// The pieces that start-up puts together, in the order it uses them. The defaults are the
// application's own; tests replace single pieces.
struct StartupSteps {
  std::function<RecoveryQueue()> sweep;
  std::function<std::shared_ptr<SystemAudioState>()> system_audio;
  std::function<AppContext()> build_context;
  // Spawned by the setup hook on a thread of its own once the window "main" exists.
  std::function<void(AppHandle&)> registration;
  // Told each step as start-up reaches it; for tests.
  std::function<void(std::string_view step)> trace;
};

StartupSteps default_startup_steps();

// The setup hook: hands the registration its own handle to the application on a thread of its
// own, without waiting for it.
void setup_hook(const AppHandle& app, const std::function<void(AppHandle&)>& registration);

// Start-up and the whole life of the application: sweeps the temporary directory, registers the
// application state, installs the setup hook and the command dispatcher, builds the application
// context on a thread with an 8 MiB stack, then runs the window and the event loop on this
// thread. Ends the process when the window "main" is closed (status 0) or when start-up fails
// (status 101, with the reason on the standard error stream). Takes the process's arguments only
// for the toolkit's sake; none of them has a meaning of its own.
[[noreturn]] void run(int argc, char** argv, const StartupSteps& steps = default_startup_steps());

}  // namespace zelmar::shell
