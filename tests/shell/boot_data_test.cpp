/*
 * Compares the whole script text that boot_data_script builds from a settings reply and a version
 * string. The script freezes one global object, which the page gets by parsing a JSON string
 * literal.
 */
#include "shell/boot_data.hpp"

#include <gtest/gtest.h>

namespace zelmar::shell {
namespace {

struct BootCase {
  const char* name;
  // Has four outcomes: a document is embedded as a JSON string, a null reply as null, and an error
  // or an empty optional leaves the load_app_config key out.
  std::optional<Reply> settings;
  const char* version;
  QString script;
};

TEST(BootData, CarriesOnlyWhatWasReadAsInertJson) {
  // Quotes are escaped once per level. The reply already holds \" around language, and writing the
  // object as a string literal turns that into \\\", while the reply's own outer quotes become \".
  const BootCase cases[] = {
      {"a stored document", Reply::resolve(R"("{\"language\":\"de\"}")"), "0.1.5",
       QStringLiteral(R"(globalThis.__zelmarBootData = Object.freeze(JSON.parse()"
                      R"("{\"load_app_config\":\"{\\\"language\\\":\\\"de\\\"}\",)"
                      R"(\"app:version\":\"0.1.5\"}"));)")},
      {"no document yet", Reply::null(), "0.1.5",
       QStringLiteral(R"(globalThis.__zelmarBootData = Object.freeze(JSON.parse()"
                      R"("{\"load_app_config\":null,\"app:version\":\"0.1.5\"}"));)")},
      // The page then asks for itself and shows the failure as it always does.
      {"the read failed", Reply::error(ZelmarError{ErrorKind::FileReadError, "denied"}), "0.1.5",
       QStringLiteral(R"(globalThis.__zelmarBootData = Object.freeze(JSON.parse()"
                      R"("{\"app:version\":\"0.1.5\"}"));)")},
      {"no answer", std::nullopt, "1.0.0-rc.1",
       QStringLiteral(R"(globalThis.__zelmarBootData = Object.freeze(JSON.parse()"
                      R"("{\"app:version\":\"1.0.0-rc.1\"}"));)")},
      // A document is the user's text: nothing in it may end the literal or become script.
      {"a document that tries to break out", Reply::resolve(R"("\"));alert(1);//</script>\u2028")"),
       "0.1.5",
       QStringLiteral(R"(globalThis.__zelmarBootData = Object.freeze(JSON.parse()"
                      R"("{\"load_app_config\":\"\\\"));alert(1);//</script>\\u2028\",)"
                      R"(\"app:version\":\"0.1.5\"}"));)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boot_data_script(c.settings, c.version), c.script);
  }
}

}  // namespace
}  // namespace zelmar::shell
