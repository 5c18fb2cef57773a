/*
 * Feeds literal bodies to parseExtractPayload() and checks which alternative of the result comes
 * back. Two tables cover the bulk: accepted bodies with the page each must give, and refused
 * bodies with their exact kind and message. Three single tests then cover the precedence of
 * errors, invalid UTF-8 and deep nesting, where only the alternative or the error kind matters.
 */
#include "platform/extract_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using base::ExtractPayload;

TEST(ExtractPayloadTest, AcceptedForms) {
  struct Case {
    std::string body;
    // Filled in the order html, source_url, source_title, the same order as the array form of the
    // body.
    ExtractPayload page;
  };
  // An empty `html` still counts as present. In the case with unknown fields, the inner "html":5
  // lies below depth 1, so it is neither type-checked nor taken for the page's own. The last case
  // ends a string right after an escaped backslash, where the closing quote must not be read as
  // escaped.
  const std::vector<Case> cases = {
      {R"({"html":"<p>x</p>"})", {"<p>x</p>", std::nullopt, std::nullopt}},
      {R"({"html":"","source_url":"u","source_title":"t"})", {"", "u", "t"}},
      {R"({"source_url":null,"html":"h","source_title":null})", {"h", std::nullopt, std::nullopt}},
      {R"(["h","u",null])", {"h", "u", std::nullopt}},
      {R"([ "h" , null , "t" ])", {"h", std::nullopt, "t"}},
      // Unknown fields are skipped whatever they hold, duplicates among them included.
      {R"({"x":1,"x":{"html":5,"y":[[{}]]},"html":"h"})", {"h", std::nullopt, std::nullopt}},
      {"\n\t{ \"html\" : \"caf\\u00e9 \\\"q\\\"\" }\n",
       {"caf\u00e9 \"q\"", std::nullopt, std::nullopt}},
      {"{\"html\":\"a\\\\\"\r\n,\t\"source_title\":\"\\\"\"}", {"a\\", std::nullopt, "\""}},
  };
  for (const auto& c : cases) {
    // The parser consumes its argument, and the failure messages below still print c.body, so each
    // case parses a copy.
    auto body = c.body;
    auto result = parseExtractPayload(std::move(body));
    // Has to be an ASSERT: std::get on the wrong alternative would throw. The streamed error is
    // evaluated only on failure, when the result does hold a PayloadError.
    ASSERT_TRUE(std::holds_alternative<ExtractPayload>(result))
        << c.body << ": " << std::get<PayloadError>(result).message;
    EXPECT_EQ(std::get<ExtractPayload>(result), c.page) << c.body;
  }
}

// Syntax messages carry the JSON library's own wording after its prefix is cut, so a library that
// words them differently fails this table without any change in the parser here.
TEST(ExtractPayloadTest, RefusedBodiesSayWhatAndWhere) {
  using Kind = PayloadError::Kind;
  struct Case {
    std::string body;
    Kind kind;
    std::string message;
  };
  // In `{"html":5}` the number ends only once the `}` at byte 10 is read, so one is taken off and
  // column 9 reported; "12" has no byte after it and keeps column 2. The unclosed string gives 9
  // bytes of opening plus 10000, so 10009. The overflowing number gives 16 bytes before it, 500
  // digits and 4 for "e999", so 520.
  const std::vector<Case> cases = {
      {R"({"source_title":"t"})", Kind::kShape, "missing field `html` at line 1 column 20"},
      {R"({"html":5})", Kind::kShape,
       "invalid type: number, expected a string for `html` at line 1 column 9"},
      {"{\"html\":\n-1.5e3\n}", Kind::kShape,
       "invalid type: number, expected a string for `html` at line 2 column 6"},
      {"12", Kind::kShape,
       "invalid type: number, expected an object with an `html` field or an array of 3 elements "
       "at line 1 column 2"},
      {R"({"html":"h","source_url":false})", Kind::kShape,
       "invalid type: boolean, expected a string or null for `source_url` at line 1 column 30"},
      {R"({"html":"h","source_title":["t"]})", Kind::kShape,
       "invalid type: array, expected a string or null for `source_title` at line 1 column 28"},
      {"{\"html\":\"a\",\n\"html\":\"b\"}", Kind::kShape,
       "duplicate field `html` at line 2 column 6"},
      {R"({"html":"a","source_url":null,"source_url":"u"})", Kind::kShape,
       "duplicate field `source_url` at line 1 column 42"},
      {R"(["h","u"])", Kind::kShape,
       "invalid length 2, expected an array of 3 elements at line 1 column 9"},
      {R"(["h",null,null,null])", Kind::kShape,
       "invalid length 4, expected an array of 3 elements at line 1 column 20"},
      {R"([1,null,null])", Kind::kShape,
       "invalid type: number, expected a string for `html` at line 1 column 2"},
      {R"("just text")", Kind::kShape,
       "invalid type: string, expected an object with an `html` field or an array of 3 elements "
       "at line 1 column 11"},
      {"", Kind::kSyntax,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {R"({"html":"h"} x)", Kind::kSyntax,
       "syntax error while parsing value - invalid literal; expected end of input at line 1 "
       "column 14"},
      // The token the reader stopped in is not echoed back.
      {"{\"html\":\"" + std::string(10'000, 'u'), Kind::kSyntax,
       "syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 10009"},
      // A number too large for a double, however long, is named without being quoted.
      {"{\"html\":\"h\",\"n\":" + std::string(500, '9') + "e999}", Kind::kSyntax,
       "number overflow at line 1 column 520"},
      // A NUL byte outside a string is a stray character, not the end of the body.
      {std::string(R"({"html":"<p>x</p>"})") + '\0' + "garbage", Kind::kSyntax,
       "syntax error while parsing value - invalid literal; expected end of input at line 1 "
       "column 20"},
      {std::string(R"({"html":"h"})") + '\0', Kind::kSyntax,
       "syntax error while parsing value - invalid literal; expected end of input at line 1 "
       "column 13"},
      {std::string(R"({"html":)") + '\0' + R"("h"})", Kind::kSyntax,
       "syntax error while parsing value - invalid literal at line 1 column 9"},
      {std::string(R"({"html":"a)") + '\0' + R"("})", Kind::kSyntax,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must "
       "be escaped to \\u0000 at line 1 column 11"},
      // White space is counted as the body has it, whatever the reader is handed.
      {"{\"html\":\"h\",\r\n\t\n  \"a\":\n1\t!", Kind::kSyntax,
       "syntax error while parsing object - invalid literal; expected '}' at line 4 column 3"},
      // Inside a string a raw line feed is still refused, after escaped quotes and
      // backslashes too.
      {"{\"html\":\"a\\\"\nb\"}", Kind::kSyntax,
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
       "escaped to \\u000A or \\n at line 2 column 0"},
      {"{\"html\":\"a\\\\\nb\"}", Kind::kSyntax,
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
       "escaped to \\u000A or \\n at line 2 column 0"},
      {"{\"html\":\"a\nb\"}", Kind::kSyntax,
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
       "escaped to \\u000A or \\n at line 2 column 0"},
      {"{\"html\":\"h\",\n  }", Kind::kSyntax,
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 2 "
       "column 3"},
  };
  for (const auto& c : cases) {
    auto body = c.body;
    auto result = parseExtractPayload(std::move(body));
    // Stops the test here, since the std::get below would throw if the body had been accepted.
    ASSERT_TRUE(std::holds_alternative<PayloadError>(result)) << c.body;
    const auto& error = std::get<PayloadError>(result);
    // EXPECT, so that a wrong kind and a wrong message are both reported for the same body.
    EXPECT_EQ(error.kind, c.kind) << c.body;
    EXPECT_EQ(error.message, c.message) << c.body;
  }
}

TEST(ExtractPayloadTest, SyntaxErrorLaterInTheBodyWinsOverAShapeError) {
  // The 5 records a shape error, but the callbacks keep returning true, so the reader goes on to
  // the missing key after the comma. result() looks at the syntax error first; stopping at the 5
  // would give kShape.
  std::string body = R"({"html":5,)";
  auto result = parseExtractPayload(std::move(body));
  ASSERT_TRUE(std::holds_alternative<PayloadError>(result));
  EXPECT_EQ(std::get<PayloadError>(result).kind, PayloadError::Kind::kSyntax);
}

TEST(ExtractPayloadTest, InvalidUtf8IsASyntaxError) {
  // The byte 0xFF occurs nowhere in valid UTF-8. The escaped quote after it also ends the hex
  // escape, which would swallow a following hex digit.
  std::string body = "{\"html\":\"\xff\"}";
  auto result = parseExtractPayload(std::move(body));
  ASSERT_TRUE(std::holds_alternative<PayloadError>(result));
  EXPECT_EQ(std::get<PayloadError>(result).kind, PayloadError::Kind::kSyntax);
}

TEST(ExtractPayloadTest, DeepNestingInAnIgnoredFieldIsHandled) {
  // Depth reaches 100001 with the outer object. The reader only counts levels in an ignored field;
  // handling each level by recursion could exhaust the stack. The body is 200020 bytes long, well
  // under kExtractBodyLimit.
  std::string body =
      R"({"html":"h","deep":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  auto result = parseExtractPayload(std::move(body));
  // EXPECT is enough, as nothing is taken out of the result afterwards.
  EXPECT_TRUE(std::holds_alternative<ExtractPayload>(result));
}

}  // namespace
}  // namespace platform
