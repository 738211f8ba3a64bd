#pragma once

#include "lib/app_handle.hpp"
#include "platform/process_runner.hpp"

namespace zelmar {

// The handle the running application gives its commands: its credentials are the cloud
// account's entries in the user's own Secret Service.
AppHandle system_app_handle(platform::ProcessRunner& sidecar, EventSink& events);

}  // namespace zelmar
