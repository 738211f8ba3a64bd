#include "shell/web_page.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <optional>
#include <thread>

#include "lib/content_security_policy.hpp"
#include "lib/embedded_asset_table.hpp"
#include "qt_application.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scheme_handler.hpp"

namespace zelmar::shell {
namespace {

using testing::process_events_until;

// A view that opens every window its page asks for, as a browser's view does: only the page can
// keep a window from opening.
class OpeningView final : public QWebEngineView {
 public:
  int opened = 0;

 protected:
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType) override {
    ++opened;
    auto* window = new QWebEngineView;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
  }
};

// A page on another origin that a navigation would reach and show, on a loopback port.
class PageElsewhere {
 public:
  PageElsewhere() {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a connection waits in the queue until the loop takes it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageElsewhere() {
    server_.stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

  std::atomic<int> requests = 0;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The embedded page, served by the window's scheme into a page of its own.
class WebPageTest : public testing::QtApplicationTest {
 protected:
  WebPageTest() {
    profile_.installUrlSchemeHandler(kPageScheme, &scheme_);
    QSignalSpy loaded(&page_, &QWebEnginePage::loadFinished);
    page_.load(page_start_url());
    EXPECT_TRUE(process_events_until([&] { return !loaded.isEmpty(); }));
    EXPECT_TRUE(!loaded.isEmpty() && loaded.first().first().toBool());
  }

  ~WebPageTest() override { profile_.removeAllUrlSchemeHandlers(); }

  QVariant evaluate(const QString& script) {
    std::optional<QVariant> result;
    page_.runJavaScript(script, [&](const QVariant& value) { result = value; });
    EXPECT_TRUE(process_events_until([&] { return result.has_value(); })) << script.toStdString();
    return result.value_or(QVariant());
  }

  ContentSecurityPolicy policy_ = builtin_content_security_policy();
  PageSchemeHandler scheme_{assets::EmbeddedAssetTable::builtin(), policy_};
  QWebEngineProfile profile_;
  WebPage page_{&profile_};
};

TEST_F(WebPageTest, ThePageDocumentComesFromItsOwnOriginWithThePolicy) {
  EXPECT_EQ(evaluate(QStringLiteral("document.title")).toString(), "Zelmar Zevuruvov");
  EXPECT_EQ(evaluate(QStringLiteral("location.origin")).toString(), "zelmar://localhost");
  EXPECT_TRUE(evaluate(QStringLiteral("isSecureContext")).toBool());
  const QString policy =
      evaluate(
          QStringLiteral(
              "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content"))
          .toString();
  EXPECT_TRUE(policy.startsWith("default-src 'self'; script-src 'self' 'sha256-"))
      << policy.toStdString();
}

TEST_F(WebPageTest, ThePageOpensNoWindowEvenInAViewThatOpensThem) {
  OpeningView view;
  view.setPage(&page_);
  view.show();
  const auto windows = QApplication::topLevelWidgets().size();
  int asked = 0;
  QObject::connect(&page_, &QWebEnginePage::newWindowRequested, &view,
                   [&](QWebEngineNewWindowRequest&) { ++asked; });
  evaluate(QStringLiteral("window.open('about:blank'); 1"));
  // The request ends either way: a window opened, or the page refused it and the engine tells.
  ASSERT_TRUE(process_events_until([&] { return asked > 0 || view.opened > 0; }));
  EXPECT_EQ(view.opened, 0);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  view.setPage(nullptr);
}

TEST_F(WebPageTest, ThePageStaysOnItsOriginWhenItNavigatesToAPageThatWouldLoad) {
  PageElsewhere elsewhere;
  OpeningView view;
  view.setPage(&page_);
  view.show();
  QSignalSpy finished(&page_, &QWebEnginePage::loadFinished);
  evaluate(QStringLiteral("location.href = '%1'; 1").arg(elsewhere.url()));
  // The navigation ends either way: refused as a load that failed, or with the other page shown.
  ASSERT_TRUE(process_events_until([&] { return !finished.isEmpty(); }));
  EXPECT_FALSE(finished.first().first().toBool());
  EXPECT_EQ(page_.url(), page_start_url());
  EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), "zelmar://localhost/");
  EXPECT_EQ(elsewhere.requests, 0);
  view.setPage(nullptr);
}

TEST_F(WebPageTest, NavigatingWithinTheDocumentStartsNoNewLoad) {
  // A new load tells the bridge to forget the calls of the document before it.
  QSignalSpy started(&page_, &QWebEnginePage::loadStarted);
  evaluate(QStringLiteral("location.hash = 'settings'; 1"));
  EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), "zelmar://localhost/#settings");
  EXPECT_EQ(started.size(), 0);
}

}  // namespace
}  // namespace zelmar::shell
