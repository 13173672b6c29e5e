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
  if (found < 2 && word_start != std::string_view::npos) words[found] = line.substr(word_start);
  return {words[0], words[1]};
}

std::expected<std::uint16_t, HttpError> parse_status_line(std::string_view line) {
  const FirstWords words = first_words(line);
  if (!words.first.starts_with("HTTP/1.")) {
    return std::unexpected(HttpError::invalid("the server did not answer in HTTP"));
  }
  const auto status = parse_unsigned(words.second, 10);
  if (!status || *status > 0xFFFF) return std::unexpected(HttpError::invalid("the answer has no status"));
  return static_cast<std::uint16_t>(*status);
}

}  // namespace

std::string decode_line(std::string_view raw) {
  while (raw.ends_with('\n') || raw.ends_with('\r')) raw.remove_suffix(1);
  return vn_sys::utf8_lossy(raw);
}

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
    const auto raw = connection.read_line(k_head_limit + 1 - taken);
    if (!raw) return std::unexpected(raw.error());
    if (raw->empty()) {
      if (cancel.load()) return std::unexpected(HttpError::cancelled());
      return std::unexpected(HttpError::line_cut(status_read ? "the answer was cut in its head"
                                                             : "the server closed without an answer"));
    }
    taken += raw->size();
    if (taken > k_head_limit || !raw->ends_with('\n')) {
      return std::unexpected(HttpError::invalid("the answer's head is too big"));
    }
    const std::string line = decode_line(*raw);
    if (!status_read) {
      if (line.empty()) continue;
      const auto status = parse_status_line(line);
      if (!status) return std::unexpected(status.error());
      head.status = *status;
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
