/*
 * Answers the page's requests for native services. `call` picks a handler by the operation's text;
 * simple queries reply at once, the others take `done` along. Dialogs are opened without waiting
 * and reply from their `finished` signal, while programs run on a detached thread that calls
 * `done` itself. URLs and programs are checked against the permission tables before anything is
 * opened or started. The helpers at the top read arguments that may be absent and turn results
 * into JSON replies.
 */
#include "shell/facilities.hpp"

#include <fmt/format.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <thread>

#include "json/writer.hpp"

namespace zelmar::shell {

namespace {

// A missing key or a value that is not a string gives an empty string, so callers see "" and not
// an error.
std::string text_of(const QJsonObject& args, const char* key) {
  return args.value(QLatin1String(key)).toString().toStdString();
}

Reply path_reply(const QString& path) { return Reply::text(path.toStdString()); }

// "Audio (*.mp3 *.wav)" for {name: "Audio", extensions: ["mp3", "wav"]}.
QStringList name_filters(const QJsonValue& filters) {
  QStringList result;
  for (const QJsonValue& filter : filters.toArray()) {
    QStringList patterns;
    for (const QJsonValue& extension : filter[QLatin1String("extensions")].toArray()) {
      const QString ext = extension.toString();
      // A lone "*" is already a complete pattern; with the prefix it would become "*.*", which
      // asks for a dot in the name.
      patterns << (ext == QLatin1String("*") ? ext : QStringLiteral("*.") + ext);
    }
    // A filter without extensions would read "Audio ()" and match nothing, so it is left out. If
    // none remain, `new_file_dialog` sets no filters.
    if (patterns.isEmpty()) continue;
    // Both values go in through one `arg` call, so a "%2" inside the filter's name stays plain
    // text; chained calls would replace it.
    result << QStringLiteral("%1 (%2)").arg(filter[QLatin1String("name")].toString(),
                                            patterns.join(QLatin1Char(' ')));
  }
  return result;
}

// A directory opens the dialog there; a file path also proposes the file's name.
void apply_default_path(QFileDialog& dialog, const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  if (info.isDir()) {
    dialog.setDirectory(path);
    return;
  }
  // "/tmp/a.wav" opens /tmp and proposes "a.wav". A relative "notes/a.wav" proposes only "a.wav"
  // and leaves the directory as it was.
  if (info.isAbsolute()) dialog.setDirectory(info.absolutePath());
  dialog.selectFile(info.fileName());
}

QFileDialog* new_file_dialog(QWidget* parent, const QJsonObject& args) {
  auto* dialog = new QFileDialog(parent, args.value(QLatin1String("title")).toString());
  // The dialog deletes itself once closed, so the callers keep no pointer to it beyond their
  // `finished` handler.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  const QStringList filters = name_filters(args.value(QLatin1String("filters")));
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  apply_default_path(*dialog, args.value(QLatin1String("defaultPath")).toString());
  return dialog;
}

// {"a":…,"b":…} with two whole numbers, keys in ascending order.
Reply number_pair(std::string_view first_key, int first, std::string_view second_key, int second) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key(first_key)
      .number(first)
      .key(second_key)
      .number(second)
      .end_object();
  return Reply::resolve(std::move(out));
}

// `number_pair` writes the keys as passed and does not sort them, so height has to come first: 800
// wide by 600 high gives {"height":600,"width":800}.
Reply size_reply(const QSize& size) {
  return number_pair("height", size.height(), "width", size.width());
}

// Scaled positions can be fractional; `toPoint` rounds to the nearest whole pixel, so (15.6, 20.2)
// becomes x 16, y 20.
Reply position_reply(const QPointF& position) {
  const QPoint p = position.toPoint();
  return number_pair("x", p.x(), "y", p.y());
}

Reply boolean(bool value) { return Reply::resolve(value ? "true" : "false"); }

}  // namespace

// Strict parsing leaves a malformed URL invalid and does not repair it, so what gets opened is not
// a corrected variant of the text that `open_url` checked.
UrlOpener system_url_opener() {
  return [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  };
}

// `tables` and `sidecar` are kept as references and must outlive this object; `sidecar` must also
// outlive any program thread still running. The window is held by a QPointer, which turns null
// when the window is destroyed.
Facilities::Facilities(AppInfo info, const permissions::PermissionTables& tables, QWidget* window,
                       platform::ProcessRunner& sidecar, UrlOpener opener)
    : info_(std::move(info)),
      tables_(tables),
      window_(window),
      sidecar_(sidecar),
      opener_(std::move(opener)) {}

// Handlers read `args` before they return, and their later callbacks capture values only, so
// `args` need not outlive the call.
void Facilities::call(std::string_view operation, const QJsonObject& args, Done done) {
  if (operation == "app:version") return done(Reply::text(info_.version));
  if (operation == "app:name") return done(Reply::text(info_.name));
  if (operation == "app:identifier") return done(Reply::text(info_.identifier));
  // The value is the version of the Qt library loaded at run time.
  if (operation == "app:tauri_version") return done(Reply::text(qVersion()));
  if (operation == "dialog:open") return open_dialog(args, std::move(done));
  if (operation == "dialog:save") return save_dialog(args, std::move(done));
  if (operation == "dialog:ask" || operation == "dialog:confirm" || operation == "dialog:message")
    return message_dialog(operation, args, std::move(done));
  if (operation == "opener:open_url") return open_url(args, std::move(done));
  if (operation == "shell:execute") return execute(args, std::move(done));
  // The prefix "window:" is seven characters long, so "window:title" is passed on as "title".
  if (operation.starts_with("window:")) return done(window_query(operation.substr(7)));
  done(Reply::refuse(fmt::format("{} is not available in this window", operation)));
}

void Facilities::open_dialog(const QJsonObject& args, Done done) {
  QFileDialog* dialog = new_file_dialog(window_, args);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  const bool directory = args.value(QLatin1String("directory")).toBool();
  const bool multiple = args.value(QLatin1String("multiple")).toBool();
  // `directory` outranks `multiple` in choosing the mode, but the shape of the reply follows
  // `multiple` alone: with both set, the chosen directory comes back inside an array.
  dialog->setFileMode(directory  ? QFileDialog::Directory
                      : multiple ? QFileDialog::ExistingFiles
                                 : QFileDialog::ExistingFile);
  // `finished` is emitted for cancelling as well as accepting, so this one handler answers both.
  // Deletion on close is deferred to the event loop, which is why the dialog can still be read
  // here.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, done](int result) {
    const QStringList files = dialog->selectedFiles();
    // The result has to be tested too, because `selectedFiles` may name something even after a
    // cancel.
    if (result != QDialog::Accepted || files.isEmpty()) return done(Reply::null());
    if (!multiple) return done(path_reply(files.first()));
    std::string out;
    json::Writer list(out);
    list.begin_array();
    for (const QString& file : files) list.string(file.toStdString());
    list.end_array();
    done(Reply::resolve(std::move(out)));
  });
  dialog->open();
}

void Facilities::save_dialog(const QJsonObject& args, Done done) {
  QFileDialog* dialog = new_file_dialog(window_, args);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Allows a name that does not exist yet, which the existing-file modes would refuse.
  dialog->setFileMode(QFileDialog::AnyFile);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) return done(Reply::null());
    done(path_reply(files.first()));
  });
  dialog->open();
}

void Facilities::message_dialog(std::string_view operation, const QJsonObject& args, Done done) {
  const QString kind = args.value(QLatin1String("kind")).toString();
  // Any other kind, including a missing one, shows the information icon.
  const QMessageBox::Icon icon = kind == QLatin1String("warning") ? QMessageBox::Warning
                                 : kind == QLatin1String("error") ? QMessageBox::Critical
                                                                  : QMessageBox::Information;
  QString title = args.value(QLatin1String("title")).toString();
  if (title.isEmpty()) title = QString::fromStdString(info_.name);
  const QMessageBox::StandardButtons buttons =
      operation == "dialog:ask"       ? QMessageBox::Yes | QMessageBox::No
      : operation == "dialog:confirm" ? QMessageBox::Ok | QMessageBox::Cancel
                                      : QMessageBox::Ok;
  auto* box = new QMessageBox(icon, title, args.value(QLatin1String("message")).toString(), buttons,
                              window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // The signal's integer is ignored and the clicked button is looked up instead. Yes and OK answer
  // true; No, Cancel or no button at all answer false.
  QObject::connect(box, &QMessageBox::finished, box, [box, done](int) {
    const QMessageBox::StandardButton pressed = box->standardButton(box->clickedButton());
    done(boolean(pressed == QMessageBox::Yes || pressed == QMessageBox::Ok));
  });
  box->open();
}

void Facilities::open_url(const QJsonObject& args, Done done) {
  const std::string url = text_of(args, "url");
  // The check must come before the opener runs. A missing "url" arrives as an empty string and
  // goes through the same check.
  if (auto refusal = permissions::check_url(tables_, url)) return done(Reply::refuse(*refusal));
  if (!opener_(url)) return done(Reply::refuse(fmt::format("Failed to open \"{}\"", url)));
  done(Reply::null());
}

void Facilities::execute(const QJsonObject& args, Done done) {
  const std::string program = text_of(args, "program");
  const bool sidecar = args.value(QLatin1String("sidecar")).toBool();
  // The check sees the program exactly as the page gave it; only afterwards is it cut down to its
  // file name, "bin/tool" becoming "tool".
  if (auto refusal = permissions::check_program(tables_, program, sidecar))
    return done(Reply::refuse(*refusal));
  std::vector<std::string> arguments;
  for (const QJsonValue& arg : args.value(QLatin1String("args")).toArray())
    arguments.push_back(arg.toString().toStdString());
  // The shipped program lives beside our executable under its own name.
  const std::string name = std::filesystem::path(program).filename().string();
  // The thread outlives this call, so it owns copies of the name, arguments and `done`, and it
  // does not capture `this`. Only the runner is shared, by reference.
  std::thread([&runner = sidecar_, name, arguments = std::move(arguments), done = std::move(done)] {
    Reply reply;
    auto path = runner.resolve_sidecar(name);
    // A failed lookup is wrapped in the same type that `run` returns, so both kinds of failure
    // meet in the single test below.
    auto output =
        path ? runner.run(*path, arguments)
             : std::expected<platform::ProcessOutput, std::string>(std::unexpected(path.error()));
    if (!output) {
      reply = Reply::refuse(fmt::format("Failed to run \"{}\": {}", name, output.error()));
    } else {
      // A non-zero exit code still resolves, leaving the page to judge it; an absent code is
      // written as null. The keys are written in ascending order, as in `number_pair`.
      std::string out;
      json::Writer w(out);
      w.begin_object().key("code");
      if (output->exit_code)
        w.number(*output->exit_code);
      else
        w.null();
      w.key("stderr").string(output->stderr_bytes).key("stdout").string(output->stdout_bytes);
      w.end_object();
      reply = Reply::resolve(std::move(out));
    }
    done(std::move(reply));
  }).detach();
}

// Qt measures widgets in device-independent pixels, so sizes and positions are multiplied by the
// scale: 800 by 600 at 1.5 is reported as 1200 by 900. The outer values include the window frame,
// the inner ones do not.
Reply Facilities::window_query(std::string_view query) const {
  if (!window_) return Reply::refuse("The window is gone");
  const QWidget& w = *window_;
  const qreal scale = w.devicePixelRatioF();
  if (query == "title") return Reply::text(w.windowTitle().toStdString());
  if (query == "scale_factor") return Reply::resolve(json::format_double(scale));
  if (query == "inner_size") return size_reply(w.size() * scale);
  if (query == "outer_size") return size_reply(w.frameGeometry().size() * scale);
  if (query == "inner_position") return position_reply(QPointF(w.geometry().topLeft()) * scale);
  if (query == "outer_position")
    return position_reply(QPointF(w.frameGeometry().topLeft()) * scale);
  if (query == "is_visible") return boolean(w.isVisible());
  if (query == "is_maximized") return boolean(w.isMaximized());
  if (query == "is_minimized") return boolean(w.isMinimized());
  if (query == "is_fullscreen") return boolean(w.isFullScreen());
  if (query == "is_focused") return boolean(w.isActiveWindow());
  // `call` removed the prefix, so it is put back for the text to name the full operation.
  return Reply::refuse(fmt::format("window:{} is not available in this window", query));
}

}  // namespace zelmar::shell
