/*
 * Pins the exact text and JSON that errors turn into, and how errors are made from an API reply
 * body or a system error code. Expected strings are compared whole, so a change in wording,
 * spacing or key order fails here.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace zelmar {
namespace {

// Covers the different shapes of error: a single text, provider with status and message, and a
// path with a detail.
TEST(ErrorDisplay, FillsEachVariantsTemplate) {
  EXPECT_EQ(error_display(ZelmarError::of(ErrorKind::ConfigError, "not_registered")),
            "Configuration error: not_registered");
  EXPECT_EQ(error_display(ZelmarError::of(ErrorKind::FileNotFound, "x")), "File not found: x");
  EXPECT_EQ(error_display(ZelmarError::of(ErrorKind::MissingApiKey, "x")),
            "API key is missing for x");
  EXPECT_EQ(error_display(ZelmarError::of(ErrorKind::FrontmatterMissing, "a.md")),
            "Frontmatter missing in a.md");
  // An empty message leaves the template as it is, with the colon and space at the end.
  EXPECT_EQ(error_display(ZelmarError::api("ZelmarCloud", 401, "")),
            "ZelmarCloud API error (401): ");
  EXPECT_EQ(error_display(ZelmarError::invalid_yaml("p", "m")), "Invalid YAML frontmatter in p: m");
  EXPECT_EQ(error_display(ZelmarError::schema_mismatch("p", "f")),
            "Frontmatter schema mismatch in p: f");
  EXPECT_EQ(error_display(ZelmarError::of(ErrorKind::InternalError, "x")), "Internal error: x");
}

// Kinds with a single text write "message" as a string; those with several fields write an object
// there, its keys in alphabetical order.
TEST(ErrorToJson, WritesMessageBeforeType) {
  EXPECT_EQ(error_to_json(ZelmarError::of(ErrorKind::ConfigError, "not_registered")),
            R"({"message":"not_registered","type":"ConfigError"})");
  EXPECT_EQ(
      error_to_json(ZelmarError::api("ZelmarCloud", 401, "bad key")),
      R"({"message":{"message":"bad key","provider":"ZelmarCloud","status":401},"type":"ApiError"})");
  EXPECT_EQ(error_to_json(ZelmarError::invalid_yaml("p", "m")),
            R"({"message":{"message":"m","path":"p"},"type":"FrontmatterInvalidYaml"})");
  EXPECT_EQ(error_to_json(ZelmarError::schema_mismatch("p", "f")),
            R"({"message":{"field":"f","path":"p"},"type":"FrontmatterSchemaMismatch"})");
}

TEST(ErrorKindNames, FollowDeclaredOrder) {
  EXPECT_EQ(error_kind_name(ErrorKind::FileNotFound), "FileNotFound");
  EXPECT_EQ(error_kind_name(ErrorKind::ApiError), "ApiError");
  EXPECT_EQ(error_kind_name(ErrorKind::FrontmatterSchemaMismatch), "FrontmatterSchemaMismatch");
  EXPECT_EQ(error_kind_name(ErrorKind::InternalError), "InternalError");
  // Ties the count to the last kind: inserting a kind before InternalError shifts its number, so
  // the count has to grow with it.
  EXPECT_EQ(static_cast<int>(ErrorKind::InternalError), kErrorKindCount - 1);
}

struct BodyCase {
  // Becomes the end of the generated test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  const char* body;
  const char* message;
};

class ApiErrorFromBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ApiErrorFromBody, PicksErrorMessageOrKeepsWholeText) {
  auto e = api_error_from_body("ZelmarCloud", 401, GetParam().body);
  EXPECT_EQ(e.kind, ErrorKind::ApiError);
  EXPECT_EQ(e.provider, "ZelmarCloud");
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.message, GetParam().message);
}

// The message is picked out only if the whole body is one JSON document with a string at
// error.message. Surrounding whitespace is allowed, but other text before or after it, or a number
// as message, keeps the body unchanged. With a repeated key the last one counts, giving "b".
INSTANTIATE_TEST_SUITE_P(
    Table, ApiErrorFromBody,
    ::testing::Values(
        BodyCase{"ObjectMessage", R"({"error":{"message":"bad key"}})", "bad key"},
        BodyCase{"Padded", "  {\"error\":{\"message\":\"m\"}}\n", "m"},
        BodyCase{"StringError", R"({"error":"nope"})", R"({"error":"nope"})"},
        BodyCase{"NumberMessage", R"({"error":{"message":5}})", R"({"error":{"message":5}})"},
        BodyCase{"Detail", R"({"detail":"x"})", R"({"detail":"x"})"},
        BodyCase{"Labelled", R"(register: {"error":{"message":"m"}})",
                 R"(register: {"error":{"message":"m"}})"},
        BodyCase{"Trailing", R"({"error":{"message":"m"}} x)", R"({"error":{"message":"m"}} x)"},
        BodyCase{"Empty", "", ""},
        BodyCase{"RepeatedErrorTakesLast", R"({"error":{"message":"a"},"error":{"message":"b"}})",
                 "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only ENOENT, 2 on Linux, is told apart; EACCES, 13, stands for the other codes. The message is
// the system's text with the number added in brackets.
TEST(ErrorFromIo, MapsMissingToFileNotFoundAndElseToReadError) {
  auto missing = error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(missing.kind, ErrorKind::FileNotFound);
  EXPECT_EQ(missing.message, "No such file or directory (os error 2)");
  auto denied = error_from_io(std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(denied.kind, ErrorKind::FileReadError);
  EXPECT_EQ(denied.message, "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zelmar
