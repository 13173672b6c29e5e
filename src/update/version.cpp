/*
 * Parses dotted version numbers and rests the strict check, the comparison and the name check on
 * that one parser. is_newer ranks two manifests by version, then by build label, then by number,
 * going on only while the step before leaves the question open. Text that breaks a rule gives
 * nothing or false, with no reason attached.
 */
#include "update/version.h"

#include "sys/unicode.h"

namespace vn_update {
namespace {

constexpr std::size_t k_max_parts = 4;
// Nine digits hold a part to 999999999, which fits a std::uint32_t, so the sum in parse_part
// cannot overflow.
constexpr std::size_t k_max_part_digits = 9;
constexpr std::size_t k_max_label = 40;

std::optional<std::uint32_t> parse_part(std::string_view piece) {
  if (piece.empty() || piece.size() > k_max_part_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<VersionNumber> parse_version(std::string_view text) {
  if (!vn_sys::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = vn_sys::trim_unicode(text);
  VersionNumber number;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = trimmed.find('.', start);
    // Without a further dot the piece runs to the end. In "1." start becomes 2, the text's size,
    // which substr still allows; the empty piece is then refused by parse_part.
    const auto part = parse_part(trimmed.substr(start, dot == std::string_view::npos ? dot : dot - start));
    // Counted before the push and before zeros are dropped, so 1.2.0.0.0 is refused although its
    // value would fit in two parts.
    if (!part || number.parts.size() == k_max_parts) return std::nullopt;
    number.parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (number.parts.size() > 1 && number.parts.back() == 0) number.parts.pop_back();
  return number;
}

bool is_version(std::string_view text) {
  // The UTF-8 check comes first so that trim_unicode is given valid text only; an unchanged size
  // means there was nothing to trim.
  return vn_sys::is_valid_utf8(text) && vn_sys::trim_unicode(text).size() == text.size() &&
         parse_version(text).has_value();
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->parts.size(), vb->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t pa = i < va->parts.size() ? va->parts[i] : 0;
    const std::uint32_t pb = i < vb->parts.size() ? vb->parts[i] : 0;
    if (pa != pb) return pa <=> pb;
  }
  return std::strong_ordering::equal;
}

bool is_build_label(std::string_view label) {
  if (label.empty() || label.size() > k_max_label) return false;
  for (const char c : label) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_version_name(std::string_view text) {
  // The first dash splits, since a version cannot hold one but a label can: 1.0.14-beta-2 gives
  // 1.0.14 and beta-2.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  return is_version(text.substr(0, dash)) && is_build_label(text.substr(dash + 1));
}

std::string version_name(const Manifest& manifest) {
  return manifest.version + "-" + manifest.build;
}

bool is_newer(const Manifest* installed, const Manifest& website) {
  if (installed == nullptr) return true;
  // Equal versions, or one that does not parse, leave the decision to the label and number.
  if (const auto order = compare_versions(website.version, installed->version)) {
    if (*order > 0) return true;
    if (*order < 0) return false;
  }
  if (!website.build.empty()) {
    const std::string& ib = installed->build;
    if (ib == website.build) return false;
    // An installed abc-2 counts as the website's abc, but abcd does not. The size test keeps the
    // index of the dash in range.
    if (ib.size() > website.build.size() && ib.starts_with(website.build) &&
        ib[website.build.size()] == '-') {
      return false;
    }
  }
  // A 0 on either side rules this comparison out, and the answer is then false.
  if (installed->number != 0 && website.number != 0) return website.number > installed->number;
  return false;
}

}  // namespace vn_update
