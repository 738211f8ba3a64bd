#pragma once

#include <QWebEnginePage>

namespace zelmar::shell {

// The page of the window "main". It stays on the application's own origin: navigations
// elsewhere, new windows and every permission request except the microphone for the own
// origin are refused.
class WebPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

  // Whether a request for `feature` from `origin` is granted.
  static bool grants(const QUrl& origin, Feature feature);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;
};

}  // namespace zelmar::shell
