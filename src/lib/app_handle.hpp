#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"
#include "platform/credential_store.hpp"
#include "platform/process_runner.hpp"
#include "util/app_identifier.hpp"

namespace zelmar {

using util::kAppIdentifier;

// Pushes named events to every listener of the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// What command bodies may use of the application: its data directory, the sidecar runner, the
// event emitter and the credential store. Holds no state of its own, so bodies stay testable
// without a window.
class AppHandle {
 public:
  AppHandle(platform::ProcessRunner& sidecar, EventSink& events,
            platform::CredentialStore& credentials)
      : sidecar_(sidecar), events_(events), credentials_(credentials) {}

  // $XDG_DATA_HOME (or ~/.local/share) joined with the identifier, computed anew each call.
  // ConfigError "Failed to get app data directory: {}" when neither can be had.
  Result<std::filesystem::path> app_data_dir() const;

  platform::ProcessRunner& sidecar() const { return sidecar_; }
  EventSink& events() const { return events_; }
  platform::CredentialStore& credentials() const { return credentials_; }

 private:
  platform::ProcessRunner& sidecar_;
  EventSink& events_;
  platform::CredentialStore& credentials_;
};

// The user data folder that holds the application's own directory.
Result<std::filesystem::path> user_data_home();

}  // namespace zelmar
