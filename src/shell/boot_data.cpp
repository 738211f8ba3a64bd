#include "shell/boot_data.hpp"

#include "json/writer.hpp"

namespace zelmar::shell {

QString boot_data_script(const std::optional<Reply>& settings, std::string_view version) {
  std::string data = "{";
  // Only a successful answer travels: a failure is left to the page's own request, which then
  // reports it the way it always does.
  if (settings && settings->ok) {
    data += "\"load_app_config\":";
    data += settings->json;
    data += ',';
  }
  data += "\"app:version\":";
  json::append_string(data, version);
  data += '}';
  // The answers are JSON texts; parsing them in the page keeps any of their characters from
  // being read as script.
  std::string literal;
  json::append_string(literal, data);
  return QStringLiteral("globalThis.__zelmarBootData = Object.freeze(JSON.parse(%1));")
      .arg(QString::fromStdString(literal));
}

QString boot_data_script(Dispatcher& dispatcher, std::string_view version) {
  return boot_data_script(dispatcher.call("load_app_config", "{}"), version);
}

}  // namespace zelmar::shell
