/*
 * Converts text between UTF-8 and UTF-16, checks whether either is well formed, and trims or
 * classifies characters by code point. UTF-8 checking and repair share one scanner, which measures
 * a good sequence or says how many bad bytes to step over. The lossy conversions put U+FFFD in
 * place of what they cannot decode, so they return a result for malformed input too. Decoding a
 * code point is a separate, unchecked step, so the conversion to UTF-16 repairs its input first.
 */
#include "sys/unicode.h"

namespace vn_sys {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

// Does not check `c`: callers must replace lone surrogates beforehand and stay at or below
// 0x10FFFF. U+FFFD takes the three-byte branch and gives EF BF BD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the well-formed sequence at `pos`, or 0 with `bad` set to the
// length of the maximal invalid prefix (at least 1), following the table of
// well-formed UTF-8 byte sequences.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only; later bytes may span the full 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // The narrower ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and
    // values above 0x10FFFF (after F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Counts the bytes accepted so far. For E2 82 41 the scan fails at 41 with `bad` at 2, so the
    // caller replaces E2 82 once and reads 41 afresh.
    bad = i + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, pos, bad);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, pos, bad);
    if (len == 0) {
      append_utf8(out, k_replacement);
      // `bad` is at least 1, so the loop moves on even when the first byte is invalid.
      pos += bad;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, k_replacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  // next_code_point() does not validate, so malformed input has to be repaired before the loop.
  const std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8);
  std::u16string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = next_code_point(valid, pos);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Needs `pos` below `s.size()` and moves it past the sequence. The lead byte alone sets the
// length; a sequence cut off by the end of `s` stops there without reading further.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  ++pos;
  for (; extra > 0 && pos < s.size(); --extra, ++pos) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
  }
  return c;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_space_or_control(char32_t c) {
  return is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // `end` moves only past non-space characters, so inner spaces stay: " a b " gives begin 1, end
  // 4. All-space input leaves both equal and yields an empty view. The result points into the
  // caller's buffer.
  for (std::size_t pos = begin; pos < s.size();) {
    if (!is_unicode_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

}  // namespace vn_sys
