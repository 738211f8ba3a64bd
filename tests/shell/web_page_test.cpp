#include "shell/web_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <optional>

#include "lib/content_security_policy.hpp"
#include "lib/embedded_asset_table.hpp"
#include "qt_application.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scheme_handler.hpp"

namespace zelmar::shell {
namespace {

using testing::process_events_until;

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

TEST_F(WebPageTest, ThePageStaysOnItsOriginAndOpensNoWindows) {
  const auto windows = QApplication::topLevelWidgets().size();
  evaluate(QStringLiteral("window.open('https://example.com/'); 1"));
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  evaluate(QStringLiteral("location.href = 'https://example.com/'; 1"));
  EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), "zelmar://localhost/");
  EXPECT_EQ(page_.url(), page_start_url());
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
