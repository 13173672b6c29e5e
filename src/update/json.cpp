/*
 * Parsing runs the library's event parser over the text: TreeBuilder grows the tree in place and
 * stops the run at a duplicate key, and parse_json hands the finished tree to a JsonDocument. For
 * reading, JsonReader::object wraps a node in a JsonObject, whose members are looked up by find or
 * require and then converted; a problem goes to the shared reader, which makes later lookups
 * return nothing. For writing, JsonWriter keeps a stack of open levels, and begin_value places the
 * comma, line break and indentation.
 */
#include "update/json.h"

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

#include "sys/unicode.h"

namespace vn_update {
namespace {

using Json = nlohmann::json;

// How much of the text read before a parse error the description quotes;
// the reader would quote a whole string, up to the size of the file.
constexpr std::size_t k_max_quoted_token = 60;

// Builds the tree from the parser's events, like the library's own DOM
// builder, but refuses a key that the object being read already holds.
class TreeBuilder {
 public:
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return place(Json(value));
  }
  bool string(Json::string_t& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // never produced from JSON text

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    auto& members = *open_.back()->get_ptr<Json::object_t*>();
    const auto [slot, inserted] = members.try_emplace(std::move(name));
    if (!inserted) {
      error_ = "duplicate key " + json_quoted(slot->first);
      return false;
    }
    // Object members live in map nodes, so this address holds while further keys are added.
    member_ = &slot->second;
    return true;
  }

  // A template because the library reports syntax errors and number overflow as different
  // exception types.
  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_token, const Exception& error) {
    error_ = describe(error.what(), last_token);
    return false;
  }

  [[nodiscard]] Json take_root() { return std::move(root_); }
  [[nodiscard]] std::string take_error() { return std::move(error_); }

 private:
  // The parser's message without its "[json.exception.parse_error.101] "
  // tag, its quote of the text read shortened to its end, and valid UTF-8
  // (the quote holds the input's bytes as they were).
  static std::string describe(std::string_view message, const std::string& token) {
    if (message.starts_with('[')) {
      const std::size_t end = message.find("] ");
      if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    std::string text(message);
    const std::string quote = "'" + token + "'";
    const std::size_t at = text.rfind(quote);
    if (token.size() > k_max_quoted_token && at != std::string::npos) {
      // A token of 100 bytes is cut at 40 to keep its last 60. The loop moves the cut past UTF-8
      // continuation bytes (10xxxxxx), so the quote does not begin inside a character.
      std::size_t cut = token.size() - k_max_quoted_token;
      while (cut < token.size() && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) ++cut;
      text.replace(at, quote.size(), "'..." + token.substr(cut) + "'");
    }
    return vn_sys::utf8_lossy(text);
  }

  // The empty container is put in its final place first and filled there through the stored
  // pointer, so closing it only has to pop the stack.
  bool open(Json::value_t type) {
    Json* value = add(Json(type));
    open_.push_back(value);
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool place(Json&& value) {
    add(std::move(value));
    return true;
  }

  // Puts the value where the parser is: the root, the next array element,
  // or the member whose key came last. Containers on the stack stay put
  // while they are open: only the innermost one grows.
  Json* add(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (auto* elements = open_.back()->get_ptr<Json::array_t*>()) {
      elements->push_back(std::move(value));
      return &elements->back();
    }
    *member_ = std::move(value);
    return member_;
  }

  Json root_;
  // Innermost container last. The pointers lead into root_, so the builder must stay where it is
  // while parsing.
  std::vector<Json*> open_;
  // The slot that key() made for the value to come; arrays do not use it.
  Json* member_ = nullptr;
  std::string error_;
};

std::string describe_nul(std::string_view text, std::size_t at) {
  const std::size_t line_start = text.rfind('\n', at);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": a NUL byte after the value";
}

}  // namespace

// The special members are defined here because the header only forward-declares the JSON type, and
// unique_ptr needs the whole type to delete it.
JsonDocument::JsonDocument(Json root) : root_(std::make_unique<Json>(std::move(root))) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

std::expected<JsonDocument, std::string> parse_json(std::string_view text) {
  // The library would skip a byte order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("parse error at line 1, column 1: a byte order mark before the value");
  }
  // Exceptions end here as descriptions. bad_alloc has to be caught first, because it is a
  // std::exception too.
  try {
    TreeBuilder builder;
    const bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                    nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok) return std::unexpected(builder.take_error());
    // The library's lexer takes a NUL byte for the end of the input, so
    // "{} \0 x" would pass; inside a string it is refused already.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return std::unexpected(describe_nul(text, nul));
    }
    return JsonDocument(builder.take_root());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(vn_sys::utf8_lossy(e.what()));
  }
}

// ---- typed records ----

void JsonReader::fail(std::string description) {
  if (!error_) error_ = std::move(description);
}

// A failed read still gives a usable object: its null value_ makes each lookup come back empty, so
// callers need no check in between.
JsonObject JsonReader::object(const Json& value) {
  if (failed()) return JsonObject(nullptr, {}, this);
  if (!value.is_object()) {
    fail("the value is not an object");
    return JsonObject(nullptr, {}, this);
  }
  return JsonObject(&value, {}, this);
}

std::string JsonObject::name_of(std::string_view key) const {
  return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
}

void JsonObject::wrong_type(std::string_view key, std::string_view expected) const {
  reader_->fail("key " + json_quoted(name_of(key)) + " is not " + std::string(expected));
}

// A non-null value_ is known to be an object, as the places that create a JsonObject test it
// first. Null returned here means a missing key or an earlier failure.
const Json* JsonObject::find(std::string_view key) const {
  if (value_ == nullptr || reader_->failed()) return nullptr;
  const auto& members = *value_->get_ptr<const Json::object_t*>();
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

const Json* JsonObject::require(std::string_view key) const {
  if (value_ == nullptr || reader_->failed()) return nullptr;
  const Json* member = find(key);
  if (member == nullptr) reader_->fail("missing key " + json_quoted(name_of(key)));
  return member;
}

// After a failure this is false even for a key that is there.
bool JsonObject::has(std::string_view key) const { return find(key) != nullptr; }

std::string JsonObject::read_text(std::string_view key, const Json& value) const {
  if (const auto* text = value.get_ptr<const Json::string_t*>()) return *text;
  wrong_type(key, "a text");
  return {};
}

std::uint64_t JsonObject::read_unsigned(std::string_view key, const Json& value,
                                        std::uint64_t max) const {
  // Negative numbers are held as signed, fractions and numbers beyond 64
  // bits as floating point: none of them is an unsigned integer.
  const auto* number = value.get_ptr<const Json::number_unsigned_t*>();
  if (number == nullptr) {
    wrong_type(key, "an unsigned integer");
    return 0;
  }
  if (*number > max) {
    reader_->fail("key " + json_quoted(name_of(key)) + " is over " + std::to_string(max));
    return 0;
  }
  return *number;
}

bool JsonObject::read_boolean(std::string_view key, const Json& value) const {
  if (const auto* flag = value.get_ptr<const Json::boolean_t*>()) return *flag;
  wrong_type(key, "true or false");
  return false;
}

std::string JsonObject::text(std::string_view key) const {
  const Json* member = require(key);
  return member ? read_text(key, *member) : std::string();
}

std::uint64_t JsonObject::unsigned_number(std::string_view key, std::uint64_t max) const {
  const Json* member = require(key);
  return member ? read_unsigned(key, *member, max) : 0;
}

bool JsonObject::boolean(std::string_view key) const {
  const Json* member = require(key);
  return member ? read_boolean(key, *member) : false;
}

// All or nothing: one element that is no object empties the whole result. An empty array gives an
// empty result too, so only the reader tells the two apart.
std::vector<JsonObject> JsonObject::objects(std::string_view key) const {
  const Json* member = require(key);
  if (member == nullptr) return {};
  const auto* elements = member->get_ptr<const Json::array_t*>();
  if (elements == nullptr) {
    wrong_type(key, "an array");
    return {};
  }
  std::vector<JsonObject> out;
  out.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const std::string where = name_of(key) + "[" + std::to_string(i) + "]";
    if (!(*elements)[i].is_object()) {
      reader_->fail("key " + json_quoted(where) + " is not an object");
      return {};
    }
    out.push_back(JsonObject(&(*elements)[i], where, reader_));
  }
  return out;
}

// The fallback stands for a missing key or an earlier failure; a member of the wrong type gives an
// empty text and records the failure.
std::string JsonObject::text_or(std::string_view key, std::string_view fallback) const {
  const Json* member = find(key);
  return member ? read_text(key, *member) : std::string(fallback);
}

// The fallback is returned as it is, without a test against max.
std::uint64_t JsonObject::unsigned_or(std::string_view key, std::uint64_t fallback,
                                      std::uint64_t max) const {
  const Json* member = find(key);
  return member ? read_unsigned(key, *member, max) : fallback;
}

bool JsonObject::boolean_or(std::string_view key, bool fallback) const {
  const Json* member = find(key);
  return member ? read_boolean(key, *member) : fallback;
}

std::optional<std::string> JsonObject::nullable_text(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  std::string text = read_text(key, *member);
  // read_text gives "" for a wrong type; this turns it into none, so it cannot pass for a real
  // empty text.
  if (reader_->failed()) return std::nullopt;
  return text;
}

std::optional<JsonObject> JsonObject::nullable_object(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  if (!member->is_object()) {
    wrong_type(key, "an object");
    return std::nullopt;
  }
  return JsonObject(member, name_of(key), reader_);
}

// ---- writing ----

std::string json_quoted(std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  // Declared outside the if because text becomes a view of it and is read in the loop below.
  std::string valid;
  if (!vn_sys::is_valid_utf8(text)) {
    valid = vn_sys::utf8_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // char may be signed, and without the cast the bytes of a multi-byte character would count
        // as negative and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += k_hex[(c >> 4) & 0xF];
          out += k_hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Runs before each value and each key. The outermost value needs nothing, a value after its key
// stays on that line, and the rest start a line of their own, with a comma first unless they open
// the level. In an object the key takes this step, so its value must not repeat it.
void JsonWriter::begin_value() {
  if (levels_.empty()) return;
  if (after_key_) {
    after_key_ = false;  // the key's line already waits for its value
    return;
  }
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  begin_value();
  out_ += json_quoted(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

// The bracket belongs to the surrounding level, so begin_value runs before the new level is
// pushed.
void JsonWriter::open(char open, char close) {
  begin_value();
  out_ += open;
  levels_.push_back(Level{close});
}

// Needs an open level. It is popped before indenting, so the closing bracket lines up with the
// line that opened it; a level with nothing in it gets no line break, which gives {} or [].
void JsonWriter::close() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += level.close;
}

JsonWriter& JsonWriter::begin_object() {
  open('{', '}');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open('[', ']');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close();
  return *this;
}

JsonWriter& JsonWriter::text(std::string_view value) {
  begin_value();
  out_ += json_quoted(value);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  begin_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
  return *this;
}

std::string JsonWriter::finish() && {
  out_ += '\n';
  return std::move(out_);
}

}  // namespace vn_update
