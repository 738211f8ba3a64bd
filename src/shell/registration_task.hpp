#pragma once

#include "lib/app_handle.hpp"

namespace zelmar::shell {

// The task that the setup hook starts on every start to make sure the installation is
// registered with the cloud service. The cloud account work plugs its registration in here;
// until then the task does nothing.
void first_launch_registration_task(AppHandle& app);

}  // namespace zelmar::shell
