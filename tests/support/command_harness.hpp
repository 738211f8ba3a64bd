#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/process_runner.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::testing {

// A private world for commands: its own XDG_DATA_HOME and XDG_STATE_HOME (so its own
// temporary directory), the real sidecar runner,
// a recording event sink and a dispatcher over the full command table.
class CommandHarness {
 public:
  CommandHarness();

  Reply call(std::string name, std::string args_json = "{}");

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_.path() / "data"; }
  std::filesystem::path app_data() const { return data_home() / std::string(kAppIdentifier); }
  const std::filesystem::path& tmp() const { return recordings_.path(); }

  platform::SystemProcessRunner runner;
  RecordingEventSink events;
  AppHandle app = system_app_handle(runner, events);
  AppState state;

 private:
  TempDir dir_;
  ScopedEnv data_env_;
  RecordingsFolder recordings_;

 public:
  Dispatcher dispatcher{build_command_table(), app, state};
};

// Standard padded base64, as the page sends audio.
std::string base64(std::string_view bytes);
// The base64 text of `bytes` fixed pseudo-random bytes: audio-like data of a given size.
std::string random_base64(std::size_t bytes);

}  // namespace zelmar::testing
