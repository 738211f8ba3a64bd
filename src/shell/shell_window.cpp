#include "shell/shell_window.hpp"

#include <fmt/format.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <cstdlib>
#include <optional>

#include "json/writer.hpp"
#include "lib/app_handle.hpp"
#include "shell/boot_data.hpp"
#include "shell/bridge.hpp"
#include "shell/fatal.hpp"
#include "shell/main_view.hpp"
#include "shell/page_event_sink.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scheme_handler.hpp"
#include "shell/test_timings.hpp"
#include "shell/web_page.hpp"

namespace zelmar::shell {

namespace {

// The page's client of the web channel, shipped with the web engine. It is put into the page
// by the engine itself, so the page's policy needs no source for it.
constexpr char kWebChannelScript[] = ":/qtwebchannel/qwebchannel.js";
constexpr char kProfileName[] = "main";

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The toolkit's application name is the identifier, so the profile keeps the page's storage in
// the application's own data folder.
std::unique_ptr<QWebEngineProfile> make_profile() {
  if (!user_data_home()) {
    // Without a data folder the page still runs, keeping nothing between runs.
    return std::make_unique<QWebEngineProfile>();
  }
  auto profile = std::make_unique<QWebEngineProfile>(QString::fromLatin1(kProfileName));
  // The page is served from memory; nothing of it is worth a disk cache.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  return profile;
}

QWebEngineScript web_channel_script() {
  QFile file(QString::fromLatin1(kWebChannelScript));
  if (!file.open(QIODevice::ReadOnly))
    fatal_exit(setup_failure_text("the web channel client script is missing"));
  QWebEngineScript script;
  script.setName(QStringLiteral("qwebchannel"));
  script.setSourceCode(QString::fromUtf8(file.readAll()));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

QWebEngineScript boot_data(const QString& source) {
  QWebEngineScript script;
  script.setName(QStringLiteral("boot-data"));
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// Shorter waits for an end-to-end run, put next to the page before its script runs.
std::optional<QWebEngineScript> test_timings() {
  auto source = test_timings_script(std::getenv(kTestTimingsVariable));
  if (!source) return std::nullopt;
  QWebEngineScript script;
  script.setName(QStringLiteral("test-timings"));
  script.setSourceCode(*source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

void configure_settings(QWebEngineSettings& settings) {
  settings.setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings.setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings.setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings.setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  settings.setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings.setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings.setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  settings.setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings.setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
}

QIcon window_icon(const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  const QImage image(icon.rgba.data(), icon.width, icon.height, icon.width * 4,
                     QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

// Size and place in logical pixels: the page area measures exactly the configured size, centred
// on the screen's work area, also when the screen is smaller.
void place_window(QWidget& window, const WindowSettings& settings) {
  const QSize size(qRound(settings.width), qRound(settings.height));
  window.resize(size);
  if (!settings.resizable) window.setFixedSize(size);
  // Narrower or lower than this, the header's buttons and the dialogs' panels no longer fit.
  if (settings.resizable) window.setMinimumSize(QSize(480, 520).boundedTo(size));
  if (settings.centered) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      window.setGeometry(
          QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()));
    }
  }
}

std::string paths_json(const QStringList& paths) {
  std::string out = "[";
  for (qsizetype i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, paths[i].toStdString());
  }
  return out + "]";
}

std::string position_json(const QPoint& position) {
  return fmt::format("{{\"x\":{},\"y\":{}}}", position.x(), position.y());
}

}  // namespace

ShellWindow::ShellWindow(const AppContext& context, WindowServices services)
    : events_(services.events) {
  const WindowSettings& settings = context.main_window();

  auto trace = [&](std::string_view step) {
    if (services.trace) services.trace(step);
  };
  profile_ = make_profile();
  trace("engine profile");
  scheme_ =
      std::make_unique<PageSchemeHandler>(*context.assets, context.config.content_security_policy);
  profile_->installUrlSchemeHandler(kPageScheme, scheme_.get());
  profile_->setSpellCheckEnabled(false);
  // Nothing is downloaded: a request that is not accepted is cancelled.
  QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });

  view_ = std::make_unique<MainView>();
  view_->setObjectName(to_qstring(settings.label));
  view_->setWindowTitle(to_qstring(settings.title));
  view_->setWindowIcon(window_icon(context.default_window_icon));
  view_->set_zoom_enabled(settings.zoom_hotkeys_enabled);
  view_->set_drag_drop_enabled(settings.drag_drop_enabled);
  place_window(*view_, settings);

  page_ = std::make_unique<WebPage>(profile_.get());
  configure_settings(*page_->settings());
  page_->scripts().insert(web_channel_script());
  if (auto timings = test_timings()) page_->scripts().insert(*timings);
  // The first screen's answers hold for the first load only: a page loaded again asks for the
  // settings as they are then.
  const QWebEngineScript boot =
      boot_data(boot_data_script(services.dispatcher, context.package.version.to_string()));
  page_->scripts().insert(boot);
  QObject::connect(
      page_.get(), &QWebEnginePage::loadFinished, view_.get(),
      [page = page_.get(), boot] { page->scripts().remove(boot); }, Qt::SingleShotConnection);
  channel_ = std::make_unique<QWebChannel>();
  page_->setWebChannel(channel_.get(), QWebEngineScript::MainWorld);

  facilities_ = std::make_unique<Facilities>(
      AppInfo{context.config.product_name, context.package.version.to_string(),
              context.config.identifier},
      context.permissions, view_.get(), services.sidecar, std::move(services.open_url));
  bridge_ = std::make_unique<Bridge>(services.dispatcher, *facilities_, context.permissions,
                                     [page = page_.get()] { return page->url(); });
  channel_->registerObject(QStringLiteral("zelmar"), bridge_.get());
  QObject::connect(page_.get(), &QWebEnginePage::loadStarted, bridge_.get(),
                   [bridge = bridge_.get()] { bridge->reset_page(); });
  events_.attach(bridge_->poster(),
                 [bridge = bridge_.get()](const std::string& event, const std::string& payload) {
                   bridge->deliver_event(event, payload);
                 });
  connect_drag_events();

  view_->setPage(page_.get());
  if (settings.visible) view_->show();
  if (settings.focus) view_->activateWindow();
  if (services.trace) {
    QObject::connect(page_.get(), &QWebEnginePage::loadStarted, view_.get(),
                     [trace = services.trace] { trace("page request"); });
  }
  trace("page load");
  page_->load(page_start_url());
}

void ShellWindow::connect_drag_events() {
  Bridge* bridge = bridge_.get();
  QObject::connect(view_.get(), &MainView::drag_entered, bridge,
                   [bridge](const QStringList& paths, const QPoint& position) {
                     bridge->deliver_event(kDragEnterEvent,
                                           fmt::format("{{\"paths\":{},\"position\":{}}}",
                                                       paths_json(paths), position_json(position)));
                   });
  QObject::connect(view_.get(), &MainView::drag_moved, bridge, [bridge](const QPoint& position) {
    bridge->deliver_event(kDragOverEvent,
                          fmt::format("{{\"position\":{}}}", position_json(position)));
  });
  QObject::connect(view_.get(), &MainView::dropped, bridge,
                   [bridge](const QStringList& paths, const QPoint& position) {
                     bridge->deliver_event(kDragDropEvent,
                                           fmt::format("{{\"paths\":{},\"position\":{}}}",
                                                       paths_json(paths), position_json(position)));
                   });
  QObject::connect(view_.get(), &MainView::drag_left, bridge,
                   [bridge] { bridge->deliver_event(kDragLeaveEvent, "null"); });
}

ShellWindow::~ShellWindow() {
  // Nothing reaches the page any more, then the page goes before the profile that holds it.
  events_.detach();
  bridge_.reset();
  facilities_.reset();
  view_->setPage(nullptr);
  page_.reset();
  channel_.reset();
  view_.reset();
  profile_.reset();
  scheme_.reset();
}

}  // namespace zelmar::shell
