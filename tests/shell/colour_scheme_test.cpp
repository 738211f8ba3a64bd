/*
 * Checks how the desktop's light or dark preference is found and passed to the web engine: first
 * the desktop portal on the session bus, then the GTK theme name, then light. The early tests feed
 * plain values, file texts and environment variables to the deciding functions. The later ones put
 * a fake portal on the bus, replace the bus by a socket that goes silent, or start the real
 * application. They steer the code through environment variables, and much of what they check is
 * that a missing or stuck bus costs only a bounded time.
 */
#include "shell/colour_scheme.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qt_application.hpp"
#include "support/app_process.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

struct DecisionCase {
  const char* name;
  // Empty means that no portal answered, while 0 is an answer that states no preference. 1 stands
  // for dark and 2 for light; both 0 and 7 hand the decision to the theme.
  std::optional<std::uint32_t> portal;
  std::optional<std::string> gtk_theme;
  ColourScheme expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class ColourSchemeDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ColourSchemeDecision, PortalFirstThenTheGtkThemeThenLight) {
  const DecisionCase& c = GetParam();
  // Counts how often the theme source is called, because the right scheme alone would not show
  // that the theme was left unread.
  int theme_asked = 0;
  const ColourScheme scheme = decide_colour_scheme({
      .portal = [&] { return c.portal; },
      .gtk_theme =
          [&] {
            ++theme_asked;
            return c.gtk_theme;
          },
  });
  EXPECT_EQ(scheme, c.expected);
  // A portal that states a preference settles it without the GTK places being read.
  if (c.portal && scheme_from_portal(*c.portal)) {
    EXPECT_EQ(theme_asked, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourSchemeDecision,
    ::testing::Values(
        DecisionCase{"portal prefers dark over a light theme", 1u, "Adwaita", ColourScheme::Dark},
        DecisionCase{"portal prefers light over a dark theme", 2u, "Adwaita-dark",
                     ColourScheme::Light},
        DecisionCase{"portal without preference leaves it to the theme", 0u, "Adwaita-dark",
                     ColourScheme::Dark},
        DecisionCase{"unknown portal value leaves it to the theme", 7u, "Yaru-dark",
                     ColourScheme::Dark},
        DecisionCase{"no portal and a dark theme", std::nullopt, "Adwaita-dark",
                     ColourScheme::Dark},
        DecisionCase{"no portal and a light theme", std::nullopt, "Adwaita", ColourScheme::Light},
        DecisionCase{"nothing known", std::nullopt, std::nullopt, ColourScheme::Light}));

struct ThemeNameCase {
  const char* theme;
  bool dark;
};

void PrintTo(const ThemeNameCase& c, std::ostream* out) { *out << '"' << c.theme << '"'; }

class GtkThemeName : public ::testing::TestWithParam<ThemeNameCase> {};

TEST_P(GtkThemeName, DarkOnlyWhenTheNameEndsInDark) {
  EXPECT_EQ(is_dark_gtk_theme(GetParam().theme), GetParam().dark);
}

// The name has to end in dark, in any case, after a hyphen or a colon, with something in front of
// the separator. So Adwaita:dark counts, but Adwaita-darker ends differently, Darkly only begins
// with the word, and -dark has no theme name before it.
INSTANTIATE_TEST_SUITE_P(
    Names, GtkThemeName,
    ::testing::Values(ThemeNameCase{"Adwaita-dark", true}, ThemeNameCase{"Breeze-Dark", true},
                      ThemeNameCase{"Adwaita:dark", true}, ThemeNameCase{"Adwaita", false},
                      ThemeNameCase{"Darkly", false}, ThemeNameCase{"Adwaita-darker", false},
                      ThemeNameCase{"-dark", false}, ThemeNameCase{"", false}));

// In settings.ini the key counts only inside [Settings] and only as a whole, so gtk-theme-name-x
// does not match; spaces around the equals sign and carriage returns are dropped. The gtkrc form
// has no sections and quotes its value, and an empty name counts as none.
TEST(GtkSettingsFiles, ReadTheThemeNameOnlyWhereGtkReadsIt) {
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\ngtk-theme-name = Adwaita-dark\n"),
            "Adwaita-dark");
  EXPECT_EQ(theme_name_from_settings_ini("[Other]\ngtk-theme-name=Adwaita-dark\n[Settings]\n"),
            std::nullopt);
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\r\ngtk-theme-name=Yaru-dark\r\n"),
            "Yaru-dark");
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\ngtk-theme-name-x=Yaru-dark\n"), std::nullopt);
  EXPECT_EQ(theme_name_from_gtkrc("include \"x\"\ngtk-theme-name=\"Breeze-Dark\"\n"),
            "Breeze-Dark");
  EXPECT_EQ(theme_name_from_gtkrc("gtk-theme-name = \"\"\n"), std::nullopt);
}

// Each step adds a place that outranks those already there and leaves the old ones standing, so
// every new result proves precedence: GTK_THEME over gtk-4.0, over gtk-3.0, over .gtkrc-2.0.
TEST(GtkThemeFromEnvironment, TakesTheFirstPlaceThatNamesATheme) {
  TempDir home;
  const std::string home_path = home.path().string();
  const std::string config_path = (home.path() / "config").string();
  ScopedEnv home_env("HOME", home_path);
  ScopedEnv config_env("XDG_CONFIG_HOME", config_path);
  // A GTK_THEME inherited from the caller's session would win over all the files written below.
  ScopedEnv theme_env("GTK_THEME", nullptr);

  EXPECT_EQ(gtk_theme_from_environment(), std::nullopt);

  write_file(home.path() / ".gtkrc-2.0", "gtk-theme-name=\"Old-dark\"\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Old-dark");

  std::filesystem::create_directories(home.path() / "config" / "gtk-3.0");
  write_file(home.path() / "config" / "gtk-3.0" / "settings.ini",
             "[Settings]\ngtk-theme-name=Three\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Three");

  std::filesystem::create_directories(home.path() / "config" / "gtk-4.0");
  write_file(home.path() / "config" / "gtk-4.0" / "settings.ini",
             "[Settings]\ngtk-theme-name=Four-dark\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Four-dark");

  const std::string variant = "Adwaita:dark";
  ScopedEnv gtk_theme("GTK_THEME", variant);
  EXPECT_EQ(gtk_theme_from_environment(), "Adwaita:dark");
}

// Blanks around the given switches are trimmed and a single space joins the new one, with 0 for
// dark and 1 for light. Empty flags give the new switch alone, with no leading space.
TEST(EngineFlags, AddThePreferredSchemeAfterTheSwitchesAlreadyGiven) {
  EXPECT_EQ(engine_flags_with_scheme("", ColourScheme::Dark),
            "--blink-settings=preferredColorScheme=0");
  EXPECT_EQ(engine_flags_with_scheme(" --use-fake-device-for-media-stream ", ColourScheme::Light),
            "--use-fake-device-for-media-stream --blink-settings=preferredColorScheme=1");
}

// A desktop portal on the test's session bus that answers Read of the appearance's color-scheme
// with a given value, served from its own thread while the reader waits.
class FakePortal : public QDBusVirtualObject {
 public:
  explicit FakePortal(QVariant value) : value_(std::move(value)) {}

  QString introspect(const QString&) const override { return {}; }

  // Returning true means that a reply has been sent here, even if it is an error; false leaves the
  // message to Qt, which answers it with a generic error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
        message.member() != QLatin1String("Read"))
      return false;
    const QVariantList args = message.arguments();
    if (args.size() != 2 || args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
        args[1].toString() != QLatin1String("color-scheme")) {
      connection.send(
          message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                   QStringLiteral("no such setting")));
      return true;
    }
    // The reply adds one variant layer of its own. A plain 2u goes out wrapped once, while a value
    // that is already a QDBusVariant goes out as a variant inside a variant.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value_))));
    return true;
  }

 private:
  QVariant value_;
};

// Publishes a FakePortal under the portal's well-known name and path for as long as it lives. It
// uses a named connection of its own, separate from the one the code under test opens, and a
// thread of its own, since the test thread is busy waiting for the answer.
class PortalOnTheBus {
 public:
  explicit PortalOnTheBus(QVariant value)
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                  QStringLiteral("fake-portal"))),
        portal_(new FakePortal(std::move(value))) {
    thread_.start();
    // Moved before it is registered, so that no message can be delivered to it on the test thread.
    portal_->moveToThread(&thread_);
    registered_ = connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
                  connection_.registerVirtualObject(
                      QStringLiteral("/org/freedesktop/portal/desktop"), portal_);
  }
  ~PortalOnTheBus() {
    // The teardown order matters: first no new calls can come in, then the connection goes, then
    // the thread ends, and only then is the object that lived on it deleted. Disconnecting also
    // frees the name fake-portal; otherwise the next case's connectToBus would get this same
    // connection back.
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    connection_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    thread_.quit();
    thread_.wait();
    delete portal_;
  }
  bool registered() const { return registered_; }

 private:
  QDBusConnection connection_;
  QThread thread_;
  FakePortal* portal_;
  bool registered_ = false;
};

TEST(PortalColourScheme, ReadsTheValueHoweverManyTimesThePortalWrapsIt) {
  testing::ensure_qt_application();
  struct Case {
    QVariant value;
    std::optional<std::uint32_t> expected;
  };
  // The string case is a portal answer of the wrong type: it yields no value, yet the bus still
  // counts as having answered.
  const Case cases[] = {
      {QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))), 1u},
      {QVariant::fromValue(2u), 2u},
      {QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u))), 0u},
      {QVariant::fromValue(QStringLiteral("dark")), std::nullopt},
  };
  for (const Case& c : cases) {
    PortalOnTheBus portal(c.value);
    ASSERT_TRUE(portal.registered());
    const PortalColourSchemeQuestion question{std::chrono::milliseconds(5000)};
    EXPECT_EQ(question.answer(), c.expected) << c.value.typeName();
    EXPECT_TRUE(question.bus_answered());
  }
}

TEST(PortalColourScheme, IsUnknownWhenNoPortalAnswers) {
  testing::ensure_qt_application();
  // The test session bus runs no desktop portal; the bus itself answers.
  const PortalColourSchemeQuestion question{std::chrono::milliseconds(500)};
  EXPECT_EQ(question.answer(), std::nullopt);
  EXPECT_TRUE(question.bus_answered());
}

// A bus socket that takes connections and then falls silent at a chosen step.
enum class Silence { NeverAccepts, AcceptsAndSaysNothing, AuthenticatesAndSaysNothing, HangsUp };

class MuteBus {
 public:
  MuteBus(const std::filesystem::path& path, Silence silence) : silence_(silence) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit into sun_path with its terminating zero; snprintf cuts off anything
    // longer.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::listen(listener_, 4) == 0;
    // Without the thread a client can still connect, because the kernel completes connections into
    // the listen backlog; it just never gets served. The thread starts in the constructor's body,
    // when all members, including accepted_ declared after it, are ready.
    if (silence_ != Silence::NeverAccepts) serving_ = std::thread([this] { serve(); });
  }
  ~MuteBus() {
    // The flag is seen after at most one poll interval when the thread is idle. The join has to
    // come before the loop below, because serve() fills accepted_ without a lock.
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(listener_);
  }
  bool bound() const { return bound_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd entry{.fd = listener_, .events = POLLIN, .revents = 0};
      // The 20 ms limit brings the loop back to check stop_; a bare accept would block until
      // another client came.
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (silence_ == Silence::HangsUp) {
        ::close(fd);
        continue;
      }
      if (silence_ == Silence::AuthenticatesAndSaysNothing) {
        // Waits for the whole AUTH line, then agrees and never answers a message.
        std::string line;
        // Reading byte by byte stops exactly at the end of the line. recv returns 0 once the
        // client closes, which ends the loop without a full line.
        char c = 0;
        while (line.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) line += c;
        // OK followed by 32 hex digits is the D-Bus server's way of accepting the authentication.
        // The send leaves out the array's terminating zero, and MSG_NOSIGNAL keeps a client that
        // has already gone from killing the test with SIGPIPE.
        constexpr char kOk[] = "OK 0123456789abcdef0123456789abcdef\r\n";
        (void)!::send(fd, kOk, sizeof(kOk) - 1, MSG_NOSIGNAL);
      }
      // Kept open until the destructor, since closing it here would look like a hang-up instead of
      // silence.
      accepted_.push_back(fd);
    }
  }

  Silence silence_;
  int listener_ = -1;
  bool bound_ = false;
  // The only member both threads touch while serve() runs, hence atomic; the others are set before
  // the thread starts or read after it is joined.
  std::atomic<bool> stop_ = false;
  std::thread serving_;
  std::vector<int> accepted_;
};

TEST(PortalColourScheme, ABusThatNeverAnswersCostsNoMoreThanTheLimit) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    Silence silence;
  };
  const Case cases[] = {
      {"never accepts", Silence::NeverAccepts},
      {"accepts and says nothing", Silence::AcceptsAndSaysNothing},
      {"authenticates and answers no message", Silence::AuthenticatesAndSaysNothing},
      {"hangs up", Silence::HangsUp},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Declared after dir, so the socket is closed before its directory is removed.
    MuteBus bus(dir / "bus", c.silence);
    ASSERT_TRUE(bus.bound()) << c.name;
    const std::string address = "unix:path=" + (dir / "bus").string() + ",guid=0123";
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address);
    const std::string theme = "Adwaita-dark";
    ScopedEnv theme_env("GTK_THEME", theme);
    // Starts without flags, so that the exact comparison at the end of the round sees just the one
    // switch added.
    ScopedEnv flags_env("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);

    const auto started = steady_clock::now();
    EXPECT_EQ(read_portal_colour_scheme(300), std::nullopt) << c.name;
    // The whole start-up decision falls back to the theme; the window is never held longer.
    const PortalColourSchemeQuestion question{milliseconds(300)};
    EXPECT_EQ(apply_desktop_colour_scheme(question), ColourScheme::Dark) << c.name;
    // Tells a stuck bus from one that merely lacks a portal: there the answer is empty as well,
    // but bus_answered() is true.
    EXPECT_FALSE(question.bus_answered()) << c.name;
    const auto spent = steady_clock::now() - started;
    // Two questions of 300 ms each; a hang would run far past this.
    EXPECT_LT(spent, milliseconds(1500)) << c.name;
    EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                 "--blink-settings=preferredColorScheme=0");
  }
}

TEST(PortalColourScheme, AsksNothingAndStartsNoBusWithoutAnAddress) {
  // In a child of its own that adopts every orphan, so a bus daemon started on the side (and
  // detached from its launcher) would still show up as a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 3 means that the child could not become the adopter of orphans, so the check for
    // stray processes would prove nothing. The child leaves through _exit throughout, which keeps
    // it out of the test runner's own clean-up and reports the failed step to the parent.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(3);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const PortalColourSchemeQuestion question{std::chrono::milliseconds(2000)};
    const auto started = std::chrono::steady_clock::now();
    if (question.answer() || question.bus_answered()) ::_exit(4);
    // The question would be allowed 2000 ms, so staying below 500 shows that it gave up without
    // waiting.
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)) ::_exit(5);
    int status = 0;
    // With WNOHANG, -1 and ECHILD mean that there is no child at all. A result of 0 would be a
    // child still running and a positive one a child that has ended; both lead to exit code 6.
    const pid_t any = ::waitpid(-1, &status, WNOHANG);
    ::_exit(any == -1 && errno == ECHILD ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 4: an answer came from somewhere; 5: it waited for one; 6: a process was started.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real window on the test display, started against a bus that takes connections and never
// answers: the toolkit's own bus connection must not hold the event loop, so the engine comes to
// ask for the page.
TEST(MuteSessionBus, TheWindowStillComesUpAndSaysWhy) {
  for (const Silence silence :
       {Silence::AcceptsAndSaysNothing, Silence::AuthenticatesAndSaysNothing}) {
    TempDir dir;
    MuteBus bus(dir / "bus", silence);
    ASSERT_TRUE(bus.bound());
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus").string());
    // The home, data and state folders point into the temporary directory, so the started
    // application works on an empty profile and not on the user's.
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
    ScopedEnv trace("ZELMAR_STARTUP_TRACE", "1");
    // The xcb platform needs an X display, which is why DISPLAY is asserted before the application
    // is started.
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ScopedEnv debug("ZELMAR_REMOTE_DEBUG_PORT", nullptr);
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display";

    // Generous: the engine starts slowly on a loaded machine; a hang never gets there at all.
    const std::string seen = testing::run_until_printed(
        ZELMAR_APP_EXECUTABLE, "zelmar-startup page request", std::chrono::seconds(120));
    EXPECT_NE(seen.find("zelmar-startup page request"), std::string::npos) << seen;
    // Coming up is not enough: the output must also name the silent bus as the cause.
    EXPECT_NE(seen.find("the session bus takes connections but does not answer"), std::string::npos)
        << seen;
  }
}

}  // namespace
}  // namespace zelmar::shell
