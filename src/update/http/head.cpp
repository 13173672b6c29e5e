/*
 * Turns the raw lines of an answer's head into a status, a version flag and headers. read_head
 * drives the work: each line is counted against k_head_limit and decoded, the first one that is
 * not empty goes to the status parser, and later ones are split at a colon until an empty line
 * ends the head. The header lookups compare names exactly and so rely on read_head having stored
 * them in lower case.
 */
#include "update/http/head.h"

#include "sys/unicode.h"
#include "update/http/number_text.h"

namespace vn_update {
namespace {

// The first two words of a line split at runs of white space.
struct FirstWords {
  std::string_view first;
  std::string_view second;
};

// `at` is where the code point just read begins and `pos` is already past it, so a word ends
// before its space. Missing words stay empty: " HTTP/1.1" gives "HTTP/1.1" and "". The views point
// into `line` and must not outlive it.
FirstWords first_words(std::string_view line) {
  std::string_view words[2];
  std::size_t found = 0;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < line.size() && found < 2;) {
    const std::size_t at = pos;
    const bool space = vn_sys::is_unicode_space(vn_sys::next_code_point(line, pos));
    if (!space && word_start == std::string_view::npos) word_start = at;
    if (space && word_start != std::string_view::npos) {
      words[found++] = line.substr(word_start, at - word_start);
      word_start = std::string_view::npos;
    }
  }
  // A word that reaches the end of the line has no space to close it, like the status in "HTTP/1.1
  // 65535".
  if (found < 2 && word_start != std::string_view::npos) words[found] = line.substr(word_start);
  return {words[0], words[1]};
}

std::expected<void, HttpError> parse_status_line(std::string_view line, Head& head) {
  const FirstWords words = first_words(line);
  if (!words.first.starts_with("HTTP/1.")) {
    return std::unexpected(HttpError::invalid("the server did not answer in HTTP"));
  }
  const auto status = parse_unsigned(words.second, 10);
  // The bound keeps the cast below from cutting the number: 65535 passes, 65536 is refused.
  if (!status || *status > 0xFFFF) return std::unexpected(HttpError::invalid("the answer has no status"));
  head.status = static_cast<std::uint16_t>(*status);
  head.http_1_0 = words.first == "HTTP/1.0";
  return {};
}

// Whether a comma-separated header value holds `token`, in any case.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // Whole tokens are compared, so "closed" does not match "close". Without a comma, substr takes
    // all that is left.
    if (vn_sys::equals_ascii_any_case(vn_sys::trim_unicode(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string decode_line(std::string_view raw) {
  while (raw.ends_with('\n') || raw.ends_with('\r')) raw.remove_suffix(1);
  return vn_sys::utf8_lossy(raw);
}

bool keeps_connection(const Head& head) {
  // An HTTP/1.0 answer is refused whatever its Connection header says.
  if (head.http_1_0) return false;
  for (const Header& header : head.headers) {
    if (header.name == "connection" && has_token(header.value, "close")) return false;
  }
  return true;
}

// The pointer leads into `headers` and is valid only while that vector lives unchanged.
const std::string* first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

std::expected<Head, HttpError> read_head(Connection& connection, const std::atomic<bool>& cancel) {
  Head head;
  bool status_read = false;
  std::size_t taken = 0;
  for (;;) {
    // Asks for one byte more than the limit still allows, so that an overrun shows: after 16384
    // bytes one more makes 16385 and fails below.
    const auto raw = connection.read_line(k_head_limit + 1 - taken);
    if (!raw) return std::unexpected(raw.error());
    if (raw->empty()) {
      // With the flag set, the end of the stream counts as the cancel and not as a cut.
      if (cancel.load()) return std::unexpected(HttpError::cancelled());
      return std::unexpected(HttpError::line_cut(status_read ? "the answer was cut in its head"
                                                             : "the server closed without an answer"));
    }
    taken += raw->size();
    if (taken > k_head_limit) return std::unexpected(HttpError::invalid("the answer's head is too big"));
    // Shorter than the limit and no line end: the stream ended mid-line.
    if (!raw->ends_with('\n')) return std::unexpected(HttpError::line_cut("the answer was cut in its head"));
    const std::string line = decode_line(*raw);
    if (!status_read) {
      // Skipped lines are already counted in `taken`, so an endless run of them stops at the
      // limit.
      if (line.empty()) continue;
      if (auto parsed = parse_status_line(line, head); !parsed) return std::unexpected(parsed.error());
      status_read = true;
      continue;
    }
    if (line.empty()) return head;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    head.headers.push_back({vn_sys::ascii_lower(vn_sys::trim_unicode(std::string_view(line).substr(0, colon))),
                            std::string(vn_sys::trim_unicode(std::string_view(line).substr(colon + 1)))});
  }
}

}  // namespace vn_update
