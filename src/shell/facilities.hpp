#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "lib/permissions.hpp"
#include "platform/process_runner.hpp"

namespace zelmar::shell {

// What the facilities report about the application.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// Opens a URL with the system's default program; false when that could not be started.
using UrlOpener = std::function<bool(const std::string& url)>;
UrlOpener system_url_opener();

// The window's own facilities that the page may call once a permission check has let the
// call through: application information, native dialogs, URL opening, running the shipped
// ffmpeg and queries of the window. Every call answers exactly once through `done`, on the
// window's thread or, for programs, from the thread that ran them; dialogs and programs never
// block the window while they run.
class Facilities {
 public:
  using Done = std::function<void(Reply)>;

  Facilities(AppInfo info, const permissions::PermissionTables& tables, QWidget* window,
             platform::ProcessRunner& sidecar, UrlOpener opener);

  // `operation` is "facility:operation"; an operation without an implementation here is
  // refused with a text naming it.
  void call(std::string_view operation, const QJsonObject& args, Done done);

 private:
  void open_dialog(const QJsonObject& args, Done done);
  void save_dialog(const QJsonObject& args, Done done);
  void message_dialog(std::string_view operation, const QJsonObject& args, Done done);
  void open_url(const QJsonObject& args, Done done);
  void execute(const QJsonObject& args, Done done);
  Reply window_query(std::string_view query) const;

  AppInfo info_;
  const permissions::PermissionTables& tables_;
  QPointer<QWidget> window_;
  platform::ProcessRunner& sidecar_;
  UrlOpener opener_;
};

}  // namespace zelmar::shell
