// The debug form of values in log lines: texts in double quotes with quotes,
// backslashes and control characters escaped; absent values as none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn_update {

// "a \"b\"\n" for the text a "b" and a line feed.
[[nodiscard]] std::string quoted(std::string_view text);
// The text with its control characters escaped as quoted() escapes them
// ("a\\nb" for a, a line feed and b); quotes and backslashes stay as they
// are, so a quoted text passes through unchanged. Log records go through it,
// so that one record stays one line whatever texts from outside it holds.
[[nodiscard]] std::string escape_controls(std::string_view text);
// The quoted text, or none.
[[nodiscard]] std::string optional_text(const std::optional<std::string>& text);
// The number, or none.
[[nodiscard]] std::string optional_number(const std::optional<std::uint64_t>& number);
// ["a", "b"]
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& texts);
// A web address cut before its first "?" or "#", for log lines.
[[nodiscard]] std::string_view address_for_log(std::string_view address);

}  // namespace vn_update
