/*
 * Checks the conversion between JSON text and the service's records without any network or
 * keyring. read_record gives either a record or a message that names the fault, write_record and
 * write_credential turn values back into text, and body_for_message prepares a reply for quoting
 * in an error. Most results are compared as whole strings, so the order of keys, the number format
 * and the wording of the messages are fixed here.
 */
#include "cloud/records.hpp"

#include <gtest/gtest.h>

namespace zelmar::cloud {
namespace {

// The base text from which other bodies are made by inserting a member after the opening brace or
// cutting one out. The maximum is written as the integer 10 to show what the writer makes of it.
constexpr std::string_view kMe =
    R"({"install_id":"inst-1","spend_display_eur":1.25,"max_display_eur":10,)"
    R"("balance_display_eur":8.75,"currency":"eur","markup_multiplier":1.5,)"
    R"("default_model":"m","low_balance":false,"out_of_credit":true})";

TEST(CloudRecords, MeResponseIsWrittenBackInDeclarationOrderWithoutExtraKeys) {
  // The nine known keys come in reverse order between two unknown ones, one of them with nested
  // values. Unknown keys are skipped, and the order of the input has no effect on the output.
  const std::string body = R"({"zzz":[1,{"a":null}],"out_of_credit":true,"low_balance":false,)"
                           R"("default_model":"m","markup_multiplier":1.5,"currency":"eur",)"
                           R"("balance_display_eur":8.75,"max_display_eur":10,)"
                           R"("spend_display_eur":1.25,"install_id":"inst-1","extra":"x"})";
  auto me = read_record<MeResponse>(body);
  ASSERT_TRUE(me) << me.error();
  // The maximum was read from `10` and is written as `10.0`, since the field holds a
  // floating-point number.
  EXPECT_EQ(write_record(*me),
            std::string(R"({"install_id":"inst-1","spend_display_eur":1.25,"max_display_eur":10.0,)"
                        R"("balance_display_eur":8.75,"currency":"eur","markup_multiplier":1.5,)"
                        R"("default_model":"m","low_balance":false,"out_of_credit":true})"));
}

TEST(CloudRecords, MeResponseFromTheStandinSaysSoInATenthKey) {
  auto me = read_record<MeResponse>(kMe);
  ASSERT_TRUE(me) << me.error();
  // The body cannot set the mark: only the reply's header does.
  auto claimed =
      read_record<MeResponse>(std::string(kMe).insert(1, R"("standin":true,"from_standin":true,)"));
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_FALSE(claimed->from_standin);
  // Set by hand, as the reader leaves it false whatever the body says. The writer then adds
  // `standin` as the last key; with the mark off, as in the test before, the key is left out
  // altogether.
  me->from_standin = true;
  EXPECT_EQ(write_record(*me),
            std::string(R"({"install_id":"inst-1","spend_display_eur":1.25,"max_display_eur":10.0,)"
                        R"("balance_display_eur":8.75,"currency":"eur","markup_multiplier":1.5,)"
                        R"("default_model":"m","low_balance":false,"out_of_credit":true,)"
                        R"("standin":true})"));
}

// Quotes inside a value are escaped, while letters outside ASCII stay as UTF-8 bytes. A credential
// that does not exist becomes `null`, not an empty object.
TEST(CloudRecords, WritersOfTheOtherRecordsAndTheCredential) {
  EXPECT_EQ(write_record(CheckoutResponse{"https://pay/x?a=1&b=\"", "cs_1"}),
            R"({"checkout_url":"https://pay/x?a=1&b=\"","session_id":"cs_1"})");
  EXPECT_EQ(write_record(PortalResponse{"https://portal/\xC3\xA9"}),
            "{\"portal_url\":\"https://portal/\xC3\xA9\"}");
  EXPECT_EQ(write_credential(CloudCredential{"sk-1", "https://p/v1"}),
            R"({"apiKey":"sk-1","endpoint":"https://p/v1"})");
  EXPECT_EQ(write_credential(std::nullopt), "null");
}

TEST(CloudRecords, ArrayFormHoldsTheValuesInDeclarationOrder) {
  // Blanks around the array are allowed.
  auto checkout = read_record<CheckoutResponse>(R"( ["https://pay", "cs_9"] )");
  ASSERT_TRUE(checkout) << checkout.error();
  EXPECT_EQ(checkout->checkout_url, "https://pay");
  EXPECT_EQ(checkout->session_id, "cs_9");
  auto reg = read_record<RegisterResponse>(R"(["id","key","https://proxy","model"])");
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(reg->litellm_key, "key");
  EXPECT_EQ(reg->proxy_base_url, "https://proxy");
  // Numeric fields accept integers, fractions and exponents alike: `-3e2` is read as -300.
  auto me = read_record<MeResponse>(R"(["i",1,2.5,-3e2,"eur",1,"m",true,false])");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->balance_display_eur, -300.0);
  EXPECT_TRUE(me->low_balance);
}

struct BadCase {
  const char* name;
  std::string body;
  std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CloudRecordErrors : public ::testing::TestWithParam<BadCase> {};

// Each body is read as the nine-field status record, so the type name and the lengths in the
// expected messages refer to that one.
TEST_P(CloudRecordErrors, NameTheFault) {
  auto me = read_record<MeResponse>(GetParam().body);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), GetParam().error);
}

// Cuts the member together with its comma, so the rest is still valid JSON and only the field is
// absent. If the text no longer occurred in kMe, find() would give npos and erase() would throw.
std::string without_currency() {
  std::string body(kMe);
  body.erase(body.find(R"("currency":"eur",)"), std::string_view(R"("currency":"eur",)").size());
  return body;
}

// A wrong type is reported ahead of absent fields: `{"install_id":null}` lacks eight others, yet
// the message is about the null. Values are not converted, so `0` is no boolean and `"1"` no
// number. An array must have exactly nine values; three are too few, and a tenth is refused even
// if it is null.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CloudRecordErrors,
    ::testing::Values(
        BadCase{"Empty", "", "EOF while parsing a value"},
        BadCase{"OnlyWhitespace", " \r\n\t", "EOF while parsing a value"},
        BadCase{"MissingField", without_currency(), "missing field `currency`"},
        BadCase{"DuplicateField", std::string(kMe).insert(1, R"("install_id":"again",)"),
                "duplicate field `install_id`"},
        BadCase{"NullText", R"({"install_id":null})",
                "invalid type: null, expected a string for field `install_id`"},
        BadCase{"TextForNumber", R"({"install_id":"i","spend_display_eur":"1"})",
                "invalid type: string \"1\", expected f64 for field `spend_display_eur`"},
        BadCase{"NumberForBool", R"(["i",1,2,3,"eur",1,"m",0,false])",
                "invalid type: integer `0`, expected a boolean for field `low_balance`"},
        BadCase{"ShortArray", R"(["i",1,2])",
                "invalid length 3, expected struct MeResponse with 9 elements"},
        BadCase{"LongArray", R"(["i",1,2,3,"eur",1,"m",true,false,null])",
                "invalid length 10, expected struct MeResponse with 9 elements"},
        BadCase{"String", R"("hello")",
                "invalid type: string \"hello\", expected struct MeResponse"},
        BadCase{"Number", "42", "invalid type: integer `42`, expected struct MeResponse"},
        BadCase{"Null", "null", "invalid type: null, expected struct MeResponse"}),
    [](const auto& info) { return info.param.name; });

TEST(CloudRecords, SizeOfTheOneFieldRecordIsSingular) {
  auto portal = read_record<PortalResponse>("[]");
  ASSERT_FALSE(portal);
  EXPECT_EQ(portal.error(), "invalid length 0, expected struct PortalResponse with 1 element");
}

TEST(CloudRecords, SyntaxFaultsAndTrailingContentAreRefused) {
  // Text after the object, an object left open, a comma before the closing brace and single
  // quotes. Only the start of the message is compared, as the remainder depends on the fault.
  for (std::string_view body : {R"({"portal_url":"x"} x)", R"({"portal_url":"x")",
                                R"({"portal_url":"x",})", R"({'portal_url':'x'})"}) {
    auto portal = read_record<PortalResponse>(body);
    ASSERT_FALSE(portal) << body;
    EXPECT_TRUE(portal.error().starts_with("invalid JSON: ")) << portal.error();
  }
  // Whitespace after the object is not trailing content.
  EXPECT_TRUE(read_record<PortalResponse>("{\"portal_url\":\"x\"} \n\t"));
}

// A registration reply holds the key, so it is cleaned before an error quotes it. The key is found
// by name, even when it occurs twice, or by its second place in the array form. A reply that
// breaks off cannot be searched that way, so it is withheld whole; otherwise `sk-secr` would show.
TEST(CloudRecords, KeyNeverReachesAMessage) {
  struct Case {
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {R"({"install_id":"i", "litellm_key":"sk-secret","litellm_key":"sk-again","n":[1, 2.5]})",
       R"({"install_id":"i","litellm_key":"[redacted]","litellm_key":"[redacted]","n":[1,2.5]})"},
      {R"(["i","sk-secret"])", R"(["i","[redacted]"])"},
      {R"({"install_id":"i","litellm_key":"sk-secr)",
       "[withheld: unreadable reply that may hold a credential]"},
      {"", ""},
      {"42", "42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_for_message<RegisterResponse>(c.body), c.shown) << c.body;
    // The status record has no key field, so the same texts are quoted unchanged, including their
    // spacing.
    EXPECT_EQ(body_for_message<MeResponse>(c.body), c.body);
  }
}

}  // namespace
}  // namespace zelmar::cloud
