#pragma once

#include <memory>

#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "platform/process_runner.hpp"
#include "shell/facilities.hpp"
#include "shell/startup_trace.hpp"

class QWebChannel;
class QWebEngineProfile;

namespace zelmar::shell {

class Bridge;
class MainView;
class PageEventSink;
class PageSchemeHandler;
class WebPage;

// What the window needs of the rest of the application.
struct WindowServices {
  Dispatcher& dispatcher;
  platform::ProcessRunner& sidecar;
  PageEventSink& events;
  UrlOpener open_url;
  // Told the window's own start-up steps; may be empty.
  StartupTrace trace = {};
};

// The window "main" with everything behind it: the web engine profile that keeps the page's
// storage in the application's data folder (the toolkit's application name must be the
// application's identifier), the scheme that serves the embedded page, the page,
// the web channel and its bridge, and the facilities. Made from the application context; shown
// and loading the page once constructed.
class ShellWindow {
 public:
  ShellWindow(const AppContext& context, WindowServices services);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  MainView& view() { return *view_; }
  WebPage& page() { return *page_; }
  Bridge& bridge() { return *bridge_; }

 private:
  void connect_drag_events();

  PageEventSink& events_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<PageSchemeHandler> scheme_;
  std::unique_ptr<MainView> view_;
  std::unique_ptr<WebPage> page_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<Facilities> facilities_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace zelmar::shell
