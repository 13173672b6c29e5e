#include "update/pem.h"

#include <optional>

namespace vn_update {
namespace {

std::optional<std::uint8_t> base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return std::nullopt;
}

// Line breaks and spaces may come anywhere; "=" only as the last one or two
// characters of the last group of four.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;    // characters in the current group of four
  int padding = 0;  // "=" seen
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      bits <<= 6;
      ++count;
    } else {
      const auto value = base64_value(c);
      if (!value || padding > 0) return std::nullopt;
      bits = (bits << 6) | *value;
      ++count;
    }
    if (count == 4) {
      if (padding > 2) return std::nullopt;
      const int bytes = 3 - padding;
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * i)));
      bits = 0;
      count = 0;
    }
  }
  if (count != 0) return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_blocks(
    std::string_view text, std::string_view label, std::string_view noun) {
  const std::string begin_line = "-----BEGIN " + std::string(label) + "-----";
  const std::string end_line = "-----END " + std::string(label) + "-----";
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t begin = text.find(begin_line); begin != std::string_view::npos;
       begin = text.find(begin_line, begin)) {
    begin += begin_line.size();
    const std::string number = std::string(noun) + " " + std::to_string(blocks.size() + 1);
    const std::size_t end = text.find(end_line, begin);
    if (end == std::string_view::npos) return std::unexpected(number + " has no END line");
    auto der = decode_base64(text.substr(begin, end - begin));
    if (!der || der->empty()) return std::unexpected(number + " is not base64");
    blocks.push_back(std::move(*der));
    begin = end + end_line.size();
  }
  if (blocks.empty()) return std::unexpected("no " + std::string(noun) + " in it");
  return blocks;
}

}  // namespace vn_update
