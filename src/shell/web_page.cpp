/*
 * Answers what the web engine asks on the page's behalf. Signals connected in the constructor
 * settle permission, file system, protocol handler and full-screen requests, while the overrides
 * settle navigation, new windows and console output. Microphone access and navigation both rest on
 * the same origin test.
 */
#include "shell/web_page.hpp"

#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

#include "shell/page_origin.hpp"

namespace zelmar::shell {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            // Each request gets an explicit answer, a denial included, so the page is not left
            // waiting for one.
            setFeaturePermission(
                origin, feature,
                grants(origin, feature) ? PermissionGrantedByUser : PermissionDeniedByUser);
          });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool WebPage::grants(const QUrl& origin, Feature feature) {
  // Audio and video together is a separate feature, so asking for both is denied even from the
  // page's own origin.
  return feature == MediaAudioCapture && is_page_origin(origin);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // The frame flag is ignored, so subframes are held to the same origin as the main frame.
  return is_page_origin(url);
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

// The page's console is its own business; the standard error stream carries only the native
// side's diagnostics.
void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                       const QString&) {}

}  // namespace zelmar::shell
