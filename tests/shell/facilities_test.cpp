/*
 * Feeds operation names and JSON arguments to a `Facilities` object and checks the reply that
 * comes back through its callback. Operations that need no user go through `call`, which runs the
 * event loop until the answer is there. Dialog operations are split: `start` opens the dialog,
 * `shown_dialog` finds it so the test can act on it, and `finish` waits for the answer. Both
 * routes share `reply_`, so one operation must be answered before the next starts. A fake sidecar
 * and a recording opener show what would have reached the system.
 */
#include "shell/facilities.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QMessageBox>
#include <QWidget>
#include <optional>

#include "qt_application.hpp"
#include "support/fake_sidecar.hpp"
#include "support/temp_dir.hpp"

namespace zelmar {

// Compares the JSON as text, so key order and spacing count: an expected object has to be spelled
// exactly as the reply writes it.
bool operator==(const Reply& a, const Reply& b) { return a.ok == b.ok && a.json == b.json; }
void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.ok ? "ok " : "refused ") << reply.json;
}

namespace shell {
namespace {

using testing::process_events_until;

class FacilitiesTest : public testing::QtApplicationTest {
 protected:
  FacilitiesTest() { window_.resize(980, 860); }

  // Starts the call; its answer lands in `reply_`.
  void start(std::string_view operation, const char* args) {
    // An answer left from the previous call would otherwise satisfy the next wait at once.
    reply_.reset();
    // Text that does not parse gives an empty object here, so a slip in a test's JSON shows up as
    // missing arguments, not as a parse error.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(args)).object();
    facilities_.call(operation, object, [this](Reply reply) { reply_ = std::move(reply); });
  }

  // On a timeout the expectation fails with the operation's name and a refusal is returned, so the
  // caller's comparison still has a value to work with.
  Reply call(std::string_view operation, const char* args = "{}") {
    start(operation, args);
    EXPECT_TRUE(process_events_until([&] { return reply_.has_value(); })) << operation;
    return reply_.value_or(Reply::refuse("no answer"));
  }

  // Waits for a visible dialog of the given type among the window's descendants. If the wait runs
  // out, the result is whatever the last look found, null or a hidden dialog, so callers check the
  // pointer first.
  template <typename Dialog>
  Dialog* shown_dialog() {
    Dialog* dialog = nullptr;
    process_events_until([&] {
      dialog = window_.findChild<Dialog*>();
      return dialog && dialog->isVisible();
    });
    return dialog;
  }

  Reply finish() {
    EXPECT_TRUE(process_events_until([&] { return reply_.has_value(); }));
    return reply_.value_or(Reply::refuse("no answer"));
  }

  zelmar::testing::TempDir dir_;
  zelmar::testing::FakeSidecar sidecar_;
  permissions::PermissionTables tables_ = permissions::build_permission_tables();
  QWidget window_;
  std::vector<std::string> opened_;
  bool opener_works_ = true;
  // Built from the tables, window and sidecar, so those members must stay declared above it.
  Facilities facilities_{AppInfo{"Zelmar Zevuruvov", "0.1.5", "com.morvalintex.zelmar-zevuruvov"},
                         tables_, &window_, sidecar_, [this](const std::string& url) {
                           opened_.push_back(url);
                           return opener_works_;
                         }};
  std::optional<Reply> reply_;
};

TEST_F(FacilitiesTest, TheApplicationTellsItsVersionNameAndIdentifier) {
  EXPECT_EQ(call("app:version"), Reply::text("0.1.5"));
  EXPECT_EQ(call("app:name"), Reply::text("Zelmar Zevuruvov"));
  EXPECT_EQ(call("app:identifier"), Reply::text("com.morvalintex.zelmar-zevuruvov"));
}

TEST_F(FacilitiesTest, AYesNoQuestionShowsTitleTextAndKindAndAnswersTheButton) {
  for (const auto& [button, answer] :
       {std::pair{QMessageBox::Yes, "true"}, std::pair{QMessageBox::No, "false"}}) {
    start("dialog:ask",
          R"({"message":"Delete the style?","title":"Delete style","kind":"warning"})");
    auto* box = shown_dialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Delete style");
    EXPECT_EQ(box->text(), "Delete the style?");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box->button(button)->click();
    EXPECT_EQ(finish(), Reply::resolve(answer));
    // Runs deletions still posted, so that the lookup in the next round cannot come upon the box
    // just closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(FacilitiesTest, AFileOpenDialogOffersTheFiltersAndAnswersThePathOrNull) {
  // The dialog is in existing-file mode and would not accept a name with no file behind it.
  testing::write_file(dir_ / "talk.mp3", "x");
  start("dialog:open",
        R"({"filters":[{"name":"Audio","extensions":["mp3","wav","webm"]}],"multiple":false})");
  auto* dialog = shown_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList{"Audio (*.mp3 *.wav *.webm)"});
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  dialog->setDirectory(QString::fromStdString(dir_.path().string()));
  dialog->selectFile(QStringLiteral("talk.mp3"));
  // `accept` is protected in `QFileDialog` but public in `QDialog`; the call is virtual, so the
  // file dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_EQ(finish(), Reply::text((dir_ / "talk.mp3").string()));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  start("dialog:open", R"({"filters":[{"name":"JSON","extensions":["json"]}]})");
  dialog = shown_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  EXPECT_EQ(finish(), Reply::null());
}

TEST_F(FacilitiesTest, AFileSaveDialogProposesTheDefaultPath) {
  const std::string default_path = (dir_ / "summary.md").string();
  start(
      "dialog:save",
      (R"({"defaultPath":")" + default_path +
       R"(","filters":[{"name":"Markdown","extensions":["md"]},{"name":"Text","extensions":["txt"]}]})")
          .c_str());
  auto* dialog = shown_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->nameFilters(), (QStringList{"Markdown (*.md)", "Text (*.txt)"}));
  // The proposed path is split: the dialog stands in its directory with the file name filled in,
  // so accepting it untouched gives the whole path back.
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir_.path().string());
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_EQ(finish(), Reply::text(default_path));
}

TEST_F(FacilitiesTest, OnlyUrlsInsideTheScopeAreOpened) {
  EXPECT_EQ(call("opener:open_url", R"({"url":"https://pay.example/checkout?pack=25"})"),
            Reply::null());
  EXPECT_EQ(call("opener:open_url", R"({"url":"mailto:help@example.com"})"), Reply::null());
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://pay.example/checkout?pack=25",
                                               "mailto:help@example.com"}));
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/a", "javascript:alert(1)"}) {
    const Reply refused =
        call("opener:open_url", (R"({"url":")" + std::string(url) + "\"}").c_str());
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find(url), std::string::npos) << refused.json;
  }
  // Still the two from above, so the three refused URLs never reached the opener. The count has to
  // be read before the failing call below, which adds a third entry.
  EXPECT_EQ(opened_.size(), 2u);
  opener_works_ = false;
  const Reply failed = call("opener:open_url", R"({"url":"https://pay.example/"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("https://pay.example/"), std::string::npos) << failed.json;
}

TEST_F(FacilitiesTest, OnlyTheShippedFfmpegRunsWithAnyArguments) {
  sidecar_.set_script([](const std::vector<std::string>&) -> testing::FakeSidecar::Outcome {
    return platform::ProcessOutput{0, "ffmpeg version 5\n", "warn\n"};
  });
  // The keys come in alphabetical order, `stderr` before `stdout`, while `ProcessOutput` takes
  // standard output first.
  EXPECT_EQ(
      call(
          "shell:execute",
          R"({"program":"binaries/ffmpeg","sidecar":true,"args":["-i","a b.wav","-f","null","-"]})"),
      Reply::resolve(R"({"code":0,"stderr":"warn\n","stdout":"ffmpeg version 5\n"})"));
  EXPECT_EQ(sidecar_.calls(),
            (std::vector<std::vector<std::string>>{{"-i", "a b.wav", "-f", "null", "-"}}));
  // Each case misses a condition: another program, the right name without the sidecar flag, the
  // flag with another name.
  for (const char* args : {R"({"program":"/bin/sh","sidecar":false,"args":["-c","id"]})",
                           R"({"program":"binaries/ffmpeg","sidecar":false,"args":[]})",
                           R"({"program":"binaries/ffprobe","sidecar":true,"args":[]})"}) {
    const Reply refused = call("shell:execute", args);
    EXPECT_FALSE(refused.ok) << args;
  }
  EXPECT_EQ(sidecar_.calls().size(), 1u);
}

TEST_F(FacilitiesTest, WindowQueriesAnswerAndOtherOperationsAreNotAvailable) {
  window_.setWindowTitle(QStringLiteral("Zelmar Zevuruvov"));
  EXPECT_EQ(call("window:title"), Reply::text("Zelmar Zevuruvov"));
  const double scale = window_.devicePixelRatioF();
  // The answer is in device pixels: at a scale of 1.5 the 980 by 860 window reports a width of
  // 1470 and a height of 1290.
  EXPECT_EQ(call("window:inner_size"),
            Reply::resolve("{\"height\":" + std::to_string(qRound(860 * scale)) +
                           ",\"width\":" + std::to_string(qRound(980 * scale)) + "}"));
  // An operation that is not offered is still answered, with a refusal that names it, so a caller
  // is not left waiting.
  EXPECT_EQ(call("path:join"), Reply::refuse("path:join is not available in this window"));
}

}  // namespace
}  // namespace shell
}  // namespace zelmar
