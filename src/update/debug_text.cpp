#include "update/debug_text.h"

namespace vn_update {

namespace {

// Appends the text with its control characters (C0, DEL and the C1 set,
// U+0080 to U+009F) escaped; with `quoting`, double quotes and backslashes
// too, so that the text can stand between double quotes.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  static constexpr char k_hex[] = "0123456789abcdef";
  const auto escape = [&out](unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out += k_hex[code >> 4];
    out += k_hex[code & 0xF];
    out += "}";
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += quoting ? "\\\"" : "\""; break;
      case '\\': out += quoting ? "\\\\" : "\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // U+0080 to U+009F, the second set of control characters.
          escape(static_cast<unsigned char>(text[++i]));
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += "\"";
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? quoted(*text) : "none";
}

std::string optional_number(const std::optional<std::uint64_t>& number) {
  return number ? std::to_string(*number) : "none";
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(texts[i]);
  }
  return out + "]";
}

std::string_view address_for_log(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace vn_update
