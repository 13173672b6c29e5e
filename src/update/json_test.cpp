/*
 * Checks parse_json with tables of texts it must refuse or accept, the typed reads by the value
 * returned and the failure the reader keeps, and json_quoted and JsonWriter by their exact output.
 * Where a row gives a message it is compared whole, so changing the wording of a failure means
 * changing the tables here as well.
 */
#include "update/json.h"

#include <gtest/gtest.h>

#include <functional>

#include "sys/unicode.h"

namespace vn_update {
namespace {

TEST(ParseJson, RefusesWhatIsNoStrictJson) {
  // Rows with a NUL pass their length, since a plain literal would end at the NUL. An empty
  // description stands for a message worded by the library, of which only the beginning is tested.
  const struct {
    std::string text;
    std::string description;  // exact, or empty: any parse error
  } cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate key \"a\""},
      {R"({"x": {"b": true, "b": true}})", "duplicate key \"b\""},
      {R"([{"k": 1}, {"k": 1, "k": 1}])", "duplicate key \"k\""},
      {R"({"a\u0062": 1, "ab": 2})", "duplicate key \"ab\""},
      {R"({"a": 1} x)", ""},
      {R"({"a": 1}{})", ""},
      {std::string("{} \0", 4), "parse error at line 1, column 4: a NUL byte after the value"},
      {std::string("{}\n\0x", 5), "parse error at line 2, column 1: a NUL byte after the value"},
      {std::string("{\"a\": 1\0}", 10), ""},
      {"", ""},
      {"   ", ""},
      {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: a byte order mark before the value"},
      {"{\"a\": \"\xff\"}", ""},
      {"{\"a\": \"\xc3\"}", ""},
      {"{\"a\": \"\xed\xa0\x80\"}", ""},  // an encoded surrogate
      {R"({"a": "\ud800"})", ""},
      {"{\"a\": \"line\nbreak\"}", ""},
      {R"({"a": 01})", ""},
      {R"({"a": 1e999})", "number overflow parsing '1e999'"},
      {R"({"a": NaN})", ""},
      {R"({"a": 1,})", ""},
      {"{\"a\": 1} // note", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed) << c.text;
    if (!c.description.empty()) {
      EXPECT_EQ(parsed.error(), c.description);
    } else {
      EXPECT_TRUE(parsed.error().starts_with("parse error at ")) << parsed.error();
    }
    // Some rows put broken UTF-8 into the text, and the description quotes the text read, so those
    // bytes must have been replaced.
    EXPECT_TRUE(vn_sys::is_valid_utf8(parsed.error())) << c.text;
  }
}

TEST(ParseJson, AcceptsWhiteSpaceAroundAndEqualKeysInOtherObjects) {
  // The key "a" appears at two depths and in two neighbouring elements, but not twice in one
  // object. The other texts show that the outermost value may be an array, null or a string.
  for (const char* text : {" \t\r\n{\"a\": {\"a\": 1}, \"b\": [{\"a\": 1}, {\"a\": 2}]} \n\t",
                           "[]", "null", "\"\xE2\x82\xAC\""}) {
    EXPECT_TRUE(parse_json(text)) << text;
  }
}

TEST(ParseJson, ShortensTheQuoteOfALongToken) {
  // The lone 0xff ends the parse after more than 5000 bytes of string. Only the last 60 bytes or
  // so of that token are quoted, which keeps the whole message under 300.
  const std::string text = "{\"a\": \"" + std::string(5000, 'x') + "\xC3\xA9\xff\"}";
  const auto parsed = parse_json(text);
  ASSERT_FALSE(parsed);
  EXPECT_LT(parsed.error().size(), 300u) << parsed.error();
  EXPECT_NE(parsed.error().find("ill-formed UTF-8"), std::string::npos) << parsed.error();
  EXPECT_TRUE(vn_sys::is_valid_utf8(parsed.error()));
}

// Reads one member of {"k": <value>} the way a record reader would.
template <class Read>
auto read_member(const std::string& value, Read read) {
  // The document and the reader end with this function, so read has to return a value that does
  // not point into them.
  const auto document = parse_json("{\"k\": " + value + "}");
  EXPECT_TRUE(document) << value;
  JsonReader reader;
  auto result = read(reader.object(document->root()));
  return std::make_pair(result, reader.error().value_or(""));
}

// 18446744073709551615 is the largest 64-bit value; one more is held as floating point and
// refused, as are 1.0 and 1e2 although they are whole. -0 is refused for its sign. With max32,
// 4294967295 passes and 4294967296 is over.
TEST(JsonObject, UnsignedNumbers) {
  const std::uint64_t max32 = 4294967295;
  const struct {
    std::string value;
    std::uint64_t max;
    std::uint64_t expected;
    std::string error;
  } cases[] = {
      {"0", JsonObject::k_any, 0, ""},
      {"18446744073709551615", JsonObject::k_any, 18446744073709551615u, ""},
      {"18446744073709551616", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"-1", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"-0", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"1.0", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"1e2", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"\"1\"", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"null", JsonObject::k_any, 0, "key \"k\" is not an unsigned integer"},
      {"4294967295", max32, 4294967295, ""},
      {"4294967296", max32, 0, "key \"k\" is over 4294967295"},
  };
  for (const auto& c : cases) {
    const auto [value, error] =
        read_member(c.value, [&](const JsonObject& o) { return o.unsigned_number("k", c.max); });
    EXPECT_EQ(error, c.error) << c.value;
    EXPECT_EQ(value, c.expected) << c.value;
  }
}

TEST(JsonObject, MissingNullAndWrongTypes) {
  const auto document = parse_json(R"({"t": "x", "n": null, "b": true, "i": 3, "o": {"t": 1}})");
  ASSERT_TRUE(document);
  const struct {
    const char* what;
    // Each row carries its own call, and its own check of the value where there is one to make;
    // (void) marks reads made only for the failure they record.
    std::function<void(const JsonObject&)> read;
    std::string error;
  } cases[] = {
      {"text", [](const JsonObject& o) { EXPECT_EQ(o.text("t"), "x"); }, ""},
      {"missing text", [](const JsonObject& o) { (void)o.text("z"); }, "missing key \"z\""},
      {"null text", [](const JsonObject& o) { (void)o.text("n"); }, "key \"n\" is not a text"},
      {"text_or missing", [](const JsonObject& o) { EXPECT_EQ(o.text_or("z", "d"), "d"); }, ""},
      {"text_or null", [](const JsonObject& o) { (void)o.text_or("n", ""); },
       "key \"n\" is not a text"},
      {"nullable null", [](const JsonObject& o) { EXPECT_EQ(o.nullable_text("n"), std::nullopt); },
       ""},
      {"nullable missing",
       [](const JsonObject& o) { EXPECT_EQ(o.nullable_text("z"), std::nullopt); }, ""},
      {"nullable number", [](const JsonObject& o) { (void)o.nullable_text("i"); },
       "key \"i\" is not a text"},
      {"boolean", [](const JsonObject& o) { EXPECT_TRUE(o.boolean("b")); }, ""},
      {"boolean from text", [](const JsonObject& o) { (void)o.boolean_or("t", false); },
       "key \"t\" is not true or false"},
      {"boolean from null", [](const JsonObject& o) { (void)o.boolean_or("n", false); },
       "key \"n\" is not true or false"},
      {"unsigned_or missing", [](const JsonObject& o) { EXPECT_EQ(o.unsigned_or("z", 7), 7u); }, ""},
      {"nested", [](const JsonObject& o) { (void)o.nullable_object("o")->text("t"); },
       "key \"o.t\" is not a text"},
      {"object from number", [](const JsonObject& o) { (void)o.nullable_object("i"); },
       "key \"i\" is not an object"},
      {"objects from object", [](const JsonObject& o) { (void)o.objects("o"); },
       "key \"o\" is not an array"},
  };
  for (const auto& c : cases) {
    // A new reader for each row, because a kept failure would silence the reads of the next one.
    // The document is only read and can be shared.
    JsonReader reader;
    c.read(reader.object(document->root()));
    EXPECT_EQ(reader.error().value_or(""), c.error) << c.what;
  }
}

TEST(JsonObject, KeepsTheFirstFailureAndNamesArrayElements) {
  const auto document = parse_json(R"({"files": [{"path": "a"}, {"path": "b", "size": 1}]})");
  ASSERT_TRUE(document);
  JsonReader reader;
  // The elements refer to the document and the reader, not to the temporary object they were read
  // from.
  const auto files = reader.object(document->root()).objects("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].text("path"), "b");
  (void)files[0].unsigned_number("size");
  // The member holds 1, but the missing size of files[0] has already failed the reader.
  EXPECT_EQ(files[1].unsigned_number("size"), 0u);  // after a failure: the fallback
  EXPECT_EQ(reader.error(), "missing key \"files[0].size\"");

  const auto mixed = parse_json(R"({"files": [{}, 3]})");
  JsonReader second;
  EXPECT_TRUE(second.object(mixed->root()).objects("files").empty());
  EXPECT_EQ(second.error(), "key \"files[1]\" is not an object");

  // The temporary document lives until the end of the statement, long enough for text() to return;
  // the reader keeps the message as a string of its own.
  JsonReader third;
  (void)third.object(parse_json("[1]")->root()).text("a");
  EXPECT_EQ(third.error(), "the value is not an object");
}

// Only quotes, backslashes and bytes below 0x20 are escaped, so 0x7f, "/" and multi-byte
// characters come through unchanged.
TEST(JsonQuoted, EscapesAndReadsBack) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\x7f/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    // Both directions are checked: the exact escapes, then that the parser turns them back into
    // the same text.
    EXPECT_EQ(json_quoted(c.text), c.quoted);
    const auto document = parse_json("{\"k\": " + c.quoted + "}");
    ASSERT_TRUE(document) << c.quoted;
    JsonReader reader;
    EXPECT_EQ(reader.object(document->root()).text("k"), c.text);
  }
  // Invalid UTF-8 is written so that it still reads.
  EXPECT_EQ(json_quoted("a\xff"), "\"a\xEF\xBF\xBD\"");
}

// One value covers the cases of the layout: a value on its key's line, nested levels, empty
// containers kept on one line, and no comma after the last entry.
TEST(JsonWriter, WritesTheIndentedForm) {
  JsonWriter out;
  out.begin_object();
  out.key("format").number(1);
  out.key("name").text("x");
  out.key("flag").boolean(false);
  out.key("inner").begin_object().key("a").number(2).key("b").boolean(true).end_object();
  out.key("none").begin_array().end_array();
  out.key("empty").begin_object().end_object();
  out.key("list").begin_array();
  out.begin_object().key("p").text("q").end_object();
  out.begin_object().key("p").text("r").end_object();
  out.number(3);
  out.end_array();
  out.end_object();
  // finish() takes only an rvalue, so the writer is moved from and not used again.
  EXPECT_EQ(std::move(out).finish(),
            "{\n"
            "  \"format\": 1,\n"
            "  \"name\": \"x\",\n"
            "  \"flag\": false,\n"
            "  \"inner\": {\n"
            "    \"a\": 2,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"none\": [],\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"p\": \"q\"\n"
            "    },\n"
            "    {\n"
            "      \"p\": \"r\"\n"
            "    },\n"
            "    3\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace vn_update
