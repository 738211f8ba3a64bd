/*
 * Checks two decisions with tables: whether a URL belongs to the application's own page, and
 * whether a page may use an engine feature. The second takes origin and feature together, so a
 * grant needs both to fit.
 */
#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

#include "shell/web_page.hpp"

namespace zelmar::shell {
namespace {

struct OriginCase {
  const char* url;
  bool own;
};

void PrintTo(const OriginCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class PageOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(PageOrigin, OnlyTheEmbeddedPagesSchemeAndHostAreOwnContent) {
  EXPECT_EQ(is_page_origin(QUrl(QString::fromLatin1(GetParam().url))), GetParam().own);
}

// Path, query and fragment do not matter, but a port, a user name, another host or another scheme
// each make the URL foreign. An empty URL is foreign too.
INSTANTIATE_TEST_SUITE_P(
    Urls, PageOrigin,
    ::testing::Values(
        OriginCase{"zelmar://localhost/", true}, OriginCase{"zelmar://localhost", true},
        OriginCase{"zelmar://localhost/assets/index.js?x=1#y", true},
        OriginCase{"zelmar://otherhost/", false}, OriginCase{"zelmar://localhost:8080/", false},
        OriginCase{"zelmar://user@localhost/", false}, OriginCase{"https://localhost/", false},
        OriginCase{"file:///etc/passwd", false}, OriginCase{"about:blank", false},
        OriginCase{"", false}));

// Ties the two functions together: the document the window opens with must pass the origin check
// itself.
TEST(PageOrigin, TheWindowStartsOnThePageDocument) {
  EXPECT_EQ(page_start_url().toString(), "zelmar://localhost/");
  EXPECT_TRUE(is_page_origin(page_start_url()));
}

struct PermissionCase {
  const char* origin;
  QWebEnginePage::Feature feature;
  bool granted;
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
  *out << c.origin << " feature " << static_cast<int>(c.feature);
}

class PagePermission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PagePermission, OnlyTheMicrophoneOfTheOwnOriginIsGranted) {
  EXPECT_EQ(WebPage::grants(QUrl(QString::fromLatin1(GetParam().origin)), GetParam().feature),
            GetParam().granted);
}

// The first row is the one grant. The next two keep the feature and change the origin; the others
// keep the origin and change the feature. A combined request for sound and picture is refused,
// although it includes the microphone.
INSTANTIATE_TEST_SUITE_P(
    Requests, PagePermission,
    ::testing::Values(
        PermissionCase{"zelmar://localhost/", QWebEnginePage::MediaAudioCapture, true},
        PermissionCase{"https://example.com/", QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{"zelmar://other/", QWebEnginePage::MediaAudioCapture, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::MediaVideoCapture, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::MediaAudioVideoCapture, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::DesktopVideoCapture, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::DesktopAudioVideoCapture, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::Notifications, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::Geolocation, false},
        PermissionCase{"zelmar://localhost/", QWebEnginePage::MouseLock, false}));

}  // namespace
}  // namespace zelmar::shell
