// JSON as the install folder and the website use it: a strict reader for
// typed records and a writer of one exact indented form.
//
// The reader refuses what a lenient parser would let through: a key given
// twice within one object, anything but white space after the value, a byte
// order mark, strings that are no valid UTF-8. Its failures are descriptions
// for log lines, never exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vn_update {

// The value of one whole JSON text. Move-only; owns the parsed tree.
class JsonDocument {
 public:
  explicit JsonDocument(nlohmann::json root);
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  [[nodiscard]] const nlohmann::json& root() const { return *root_; }

 private:
  std::unique_ptr<nlohmann::json> root_;
};

// The document, or the reader's description of why the text is no JSON
// (the position and what was found, e.g. "parse error at line 1, column 3:
// ..."), or "duplicate key \"{key}\"".
[[nodiscard]] std::expected<JsonDocument, std::string> parse_json(std::string_view text);

class JsonObject;

// Reads typed records out of a document and keeps the first failure: a
// description that names the key ("missing key \"files[2].sha256\"",
// "key \"shortcuts\" is not true or false"). After a failure every read
// gives its fallback, so a whole record can be read in one go and checked
// once at the end. Keys that are not asked for are never looked at.
class JsonReader {
 public:
  JsonReader() = default;
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The value as an object; a failure when it is none.
  [[nodiscard]] JsonObject object(const nlohmann::json& value);

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  // Records a failure unless an earlier one is already kept.
  void fail(std::string description);

 private:
  std::optional<std::string> error_;
};

// One JSON object being read; reports into the reader it came from, which
// must outlive it, as must the document.
class JsonObject {
 public:
  static constexpr std::uint64_t k_any = std::numeric_limits<std::uint64_t>::max();

  // Whether the key is there (also when it holds null).
  [[nodiscard]] bool has(std::string_view key) const;

  // Required members.
  [[nodiscard]] std::string text(std::string_view key) const;
  [[nodiscard]] std::uint64_t unsigned_number(std::string_view key,
                                              std::uint64_t max = k_any) const;
  [[nodiscard]] bool boolean(std::string_view key) const;
  // An array whose every element is an object.
  [[nodiscard]] std::vector<JsonObject> objects(std::string_view key) const;

  // Members that may be missing and then take the fallback; null is a wrong
  // type for these.
  [[nodiscard]] std::string text_or(std::string_view key, std::string_view fallback) const;
  [[nodiscard]] std::uint64_t unsigned_or(std::string_view key, std::uint64_t fallback,
                                          std::uint64_t max = k_any) const;
  [[nodiscard]] bool boolean_or(std::string_view key, bool fallback) const;

  // Members where missing and null both mean none.
  [[nodiscard]] std::optional<std::string> nullable_text(std::string_view key) const;
  [[nodiscard]] std::optional<JsonObject> nullable_object(std::string_view key) const;

 private:
  friend class JsonReader;
  JsonObject(const nlohmann::json* value, std::string where, JsonReader* reader)
      : value_(value), where_(std::move(where)), reader_(reader) {}

  // The member, or nothing when it is missing or this object failed to read.
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] const nlohmann::json* require(std::string_view key) const;
  [[nodiscard]] std::string name_of(std::string_view key) const;
  void wrong_type(std::string_view key, std::string_view expected) const;
  [[nodiscard]] std::string read_text(std::string_view key, const nlohmann::json& value) const;
  [[nodiscard]] std::uint64_t read_unsigned(std::string_view key, const nlohmann::json& value,
                                            std::uint64_t max) const;
  [[nodiscard]] bool read_boolean(std::string_view key, const nlohmann::json& value) const;

  const nlohmann::json* value_;  // nullptr: not an object, reads give fallbacks
  std::string where_;            // e.g. "files[2]"; empty for the top level
  JsonReader* reader_;
};

// The text in double quotes with the standard escapes: \" \\ \b \f \n \r \t,
// other control characters as \u00XX, everything else as UTF-8. Invalid
// UTF-8 is written with U+FFFD in its place, so what is written reads back.
[[nodiscard]] std::string json_quoted(std::string_view text);

// Writes one JSON value in the indented form: one member or element per
// line, each level indented by two more spaces, "key": value, "," at the end
// of every line but a level's last, an empty object or array as {} or [],
// and one line feed after the whole value.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next value; only inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& text(std::string_view value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& boolean(bool value);

  // The text, once every level is closed.
  [[nodiscard]] std::string finish() &&;

 private:
  struct Level {
    char close;
    bool empty = true;
  };
  void begin_value();
  void open(char open, char close);
  void close();

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace vn_update
