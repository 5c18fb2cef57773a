/*
 * Holds JsonWriter and appendJsonString to the exact text nlohmann's dump gives for the same
 * value. writeValue() walks an OrderedJson tree and turns it into writer calls, written() collects
 * the result and dumped() supplies the expected text. The first test sends whole documents through
 * that path; the other two call appendJsonString directly, with short random strings and with one
 * text of at least 3 MiB.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json.h"

using namespace std::string_literals;

namespace base {
namespace {

// Writes `value` through the writer, member by member, in its own order.
void writeValue(JsonWriter& writer, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object:
      writer.beginObject();
      for (const auto& [name, member] : value.items()) {
        // The name has to precede the value; the value may be a container itself, so it goes back
        // through writeValue().
        writer.key(name);
        writeValue(writer, member);
      }
      writer.endObject();
      break;
    case OrderedJson::value_t::array:
      writer.beginArray();
      for (const OrderedJson& element : value) writeValue(writer, element);
      writer.endArray();
      break;
    case OrderedJson::value_t::string:
      writer.string(value.get_ref<const std::string&>());
      break;
    // Both integer kinds go through the int64 overload, so an integer handed to this helper has to
    // fit it.
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
      writer.number(value.get<std::int64_t>());
      break;
    case OrderedJson::value_t::number_float:
      writer.number(value.get<double>());
      break;
    case OrderedJson::value_t::boolean:
      writer.boolean(value.get<bool>());
      break;
    default:
      writer.null();
      break;
  }
}

std::string written(const OrderedJson& value) {
  std::string out;
  JsonWriter writer(out);
  writeValue(writer, value);
  return out;
}

std::string dumped(const OrderedJson& value) {
  // `false` leaves multi-byte characters unescaped. `replace` puts U+FFFD for invalid UTF-8, where
  // the default handler would throw on strings such as "\xff".
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Strings that exercise every escape, every length around the word-at-a-time scan, and
// every kind of invalid UTF-8 nlohmann replaces.
const std::vector<std::string> kTrickyStrings = {
    "",
    "plain",
    "exactly8",
    "sixteen bytes..!",
    "quote\" and back\\slash",
    "\b\f\n\r\t",
    "\x01\x1f\x7f"s,
    "nul\0inside"s,
    "\u00e9\u2028\U0001F600 \uFFFD",
    "long line of text with a \" quote at position 40 and more after it",
    "\xff",
    "a\xe2\x82z",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "end\xf0\x9f\x98",
    "\xf4\x90\x80\x80 and \n after",
    "\xe2\x82\xe2\x82\xac",
};

TEST(JsonWriterTest, WritesWhatTheTreeDumpWrites) {
  OrderedJson document = OrderedJson::object();
  document["version"] = 1;
  document["empty object"] = OrderedJson::object();
  document["empty array"] = OrderedJson::array();
  // The smallest int64 is spelled as a subtraction because 9223372036854775808 does not fit a
  // signed literal. 5e-324 is the smallest positive double, and 3.0 has to stay a float, written
  // "3.0".
  document["numbers"] = {
      0,   -1,     9007199254740992LL, -9223372036854775807LL - 1, 0.5, -120.25, 1e300, 5e-324,
      3.0, 1.0 / 3};
  document["flags"] = {true, false, nullptr};
  OrderedJson& strings = document["strings"] = OrderedJson::array();
  for (const std::string& text : kTrickyStrings) strings.push_back(text);
  // OrderedJson keeps its members in a vector, so adding this one may move the array `strings`
  // refers to; that reference must not be used from here on.
  OrderedJson& keyed = document["keys"] = OrderedJson::object();
  // Each text is a member name as well as a value inside, so names are checked for the same
  // escapes.
  for (const std::string& text : kTrickyStrings) keyed[text] = {{"nested", {text, {}}}};
  EXPECT_EQ(written(document), dumped(document));
  // A value at the root has no container around it, so no separator or indentation may come before
  // it.
  for (const OrderedJson& alone : {OrderedJson(7), OrderedJson("x"), OrderedJson::array()}) {
    EXPECT_EQ(written(alone), dumped(alone));
  }
}

TEST(JsonWriterTest, RandomBytesAreEscapedAsTheTreeDumpEscapesThem) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(12);
  // Mostly ASCII with some of everything else, so that escapes and bad sequences land at
  // every offset of the eight-byte scan.
  const std::string alphabet = "abc \"\\\n\t\x01\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\x80"s;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths run from 0 to 39, which is up to four full eight-byte words and a rest of seven.
    const auto length = static_cast<std::size_t>(random() % 40);
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    std::string out;
    appendJsonString(out, text);
    ASSERT_EQ(out, dumped(OrderedJson(text))) << "round " << round;
  }
}

TEST(JsonWriterTest, ALongTextEscapedInPiecesReadsAsOne) {
  // Long enough to be escaped in pieces side by side, with escapes and multi-byte characters
  // across every place a piece may end.
  std::mt19937 random(3);
  const std::vector<std::string> parts = {"text ", "\"", "\\", "\n", "\x01"s, "\u00e9",
                                          "\U0001F600", "\u2028", "<p class=\"x\">"};
  std::string text;
  while (text.size() < (3U << 20)) text += parts[random() % parts.size()];
  // The text already in the string must survive, since escaping appends.
  std::string out = "prefix ";
  appendJsonString(out, text);
  EXPECT_EQ(out, "prefix " + dumped(OrderedJson(text)));
}

}  // namespace
}  // namespace base
