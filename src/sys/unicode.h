// UTF-8 and UTF-16 handling for texts that come from outside: arguments,
// environment variables, files. Invalid input is either refused or shown
// with U+FFFD in place of each bad sequence, never passed on silently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vn_sys {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subsequence with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Replaces each unpaired surrogate with U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view units);
[[nodiscard]] bool is_valid_utf16(std::u16string_view units);
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);

// The White_Space property of Unicode.
[[nodiscard]] bool is_unicode_space(char32_t c);
// White space, or a control character (U+0000 to U+001F, U+007F to U+009F).
[[nodiscard]] bool is_space_or_control(char32_t c);

// Removes Unicode white space from both ends of valid UTF-8.
[[nodiscard]] std::string_view trim_unicode(std::string_view utf8);

// A-Z made a-z, everything else as it is: how Windows compares the names
// that the manifest allows.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The one ASCII case rule of the program, for a character of any width (a
// char, or a path's wchar_t): A-Z made a-z, everything else as it is.
template <class Char>
[[nodiscard]] constexpr Char ascii_lower_char(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether `text` (a string or string view of any character width) is
// `ascii` when A-Z and a-z count as the same letters: how Windows compares
// drive parts and hex digits, and how HTTP compares schemes and codings.
template <class Text>
[[nodiscard]] constexpr bool equals_ascii_any_case(const Text& text, std::string_view ascii) {
  using Char = typename Text::value_type;
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (ascii_lower_char(text[i]) != ascii_lower_char(static_cast<Char>(ascii[i]))) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, by the rule of equals_ascii_any_case.
[[nodiscard]] constexpr bool starts_with_ascii_any_case(std::string_view text,
                                                        std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_any_case(text.substr(0, prefix.size()), prefix);
}

// Decodes one code point of valid UTF-8 at `pos` and advances `pos`.
[[nodiscard]] char32_t next_code_point(std::string_view utf8, std::size_t& pos);

}  // namespace vn_sys
