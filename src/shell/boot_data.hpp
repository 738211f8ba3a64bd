#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace zelmar::shell {

// What the first screen needs, put next to the page before its script runs, so the main screen
// is painted without waiting for the web channel and a command's round trip: the settings
// document (the answer `load_app_config` gives) and the application's version. The script
// declares `globalThis.__zelmarBootData`, an object of answers keyed by command or facility
// name; an answer left out (the settings could not be read) is asked for as usual.
QString boot_data_script(const std::optional<Reply>& settings, std::string_view version);

// The same, with the settings read now through the dispatcher's `load_app_config`.
QString boot_data_script(Dispatcher& dispatcher, std::string_view version);

}  // namespace zelmar::shell
