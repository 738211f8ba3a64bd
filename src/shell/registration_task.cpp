/*
 * Supplies an empty task body that returns at once, leaving the handle untouched.
 */
#include "shell/registration_task.hpp"

namespace zelmar::shell {

void first_launch_registration_task(AppHandle&) {}

}  // namespace zelmar::shell
