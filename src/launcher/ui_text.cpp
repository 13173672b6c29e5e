/*
 * Turns byte counts and version names into the words the person reads, keeping no state. Sizes are
 * rounded to whole tenths first and then split into digits, so no floating point is involved.
 * plate_detail builds on the other functions: the state decides first, then whatever versions and
 * sizes the view holds.
 */
#include "launcher/ui_text.h"

#include <algorithm>

namespace vn_launcher {
namespace {

// n / unit in tenths, rounded half up: (n + unit / 20) / (unit / 10), worked
// out so that no byte count near the top of the range overflows.
std::uint64_t rounded_tenths(std::uint64_t n, std::uint64_t unit) {
  // The unit must be a multiple of 20 for the half to be exact. With 1000 the tenth is 100 and the
  // half 50: 949 gives 9 tenths, 950 gives 10.
  const std::uint64_t tenth = unit / 10;
  return n / tenth + (n % tenth >= tenth / 2 ? 1 : 0);
}

std::string decimal_text(std::uint64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

constexpr std::uint64_t k_kilo = 1000;
constexpr std::uint64_t k_mega = 1000 * 1000;

}  // namespace

std::string size_text(std::uint64_t bytes) {
  // The unit is picked before rounding, so 999,950 bytes read "1000.0 kB" and not "1.0 MB".
  if (bytes < k_mega) return decimal_text(rounded_tenths(bytes, k_kilo)) + " kB";
  return decimal_text(rounded_tenths(bytes, k_mega)) + " MB";
}

std::string size_pair_text(std::uint64_t done, std::uint64_t total) {
  // The total alone picks the unit, so the two numbers always compare.
  const bool kilo = total < k_mega;
  const std::uint64_t unit = kilo ? k_kilo : k_mega;
  return decimal_text(rounded_tenths(std::min(done, total), unit)) + " of " +
         decimal_text(rounded_tenths(total, unit)) + (kilo ? " kB" : " MB");
}

std::string short_version(std::string_view version) {
  // Without a dash find gives npos, and substr then keeps the whole name.
  return std::string(version.substr(0, version.find('-')));
}

std::pair<std::string, std::string> version_pair_text(std::string_view from,
                                                      std::string_view to) {
  std::string short_from = short_version(from);
  std::string short_to = short_version(to);
  // Identical names stay short, as labels could not tell them apart.
  if (short_from == short_to && from != to) {
    const auto labelled = [](std::string shown, std::string_view full) {
      const std::size_t dash = full.find('-');
      // Only the first dash splits, so "1.0.6-a-b" is labelled "a-b"; a name without a dash gets
      // an empty label, "1.0.6 ()".
      const std::string_view rest =
          dash == std::string_view::npos ? std::string_view{} : full.substr(dash + 1);
      return shown + " (" + std::string(rest) + ")";
    };
    return {labelled(std::move(short_from), from), labelled(std::move(short_to), to)};
  }
  return {std::move(short_from), std::move(short_to)};
}

std::string plate_detail(const PlateView& view) {
  if (view.state == PlateState::Offline) return "Check your internet.";
  // Without a version to name, a rolled-back view goes on to the general case below.
  if (view.state == PlateState::RolledBack && view.to) {
    return "Varnel " + short_version(*view.to) + " is back.";
  }
  // A total of 0 means nothing to count; it would otherwise read "0.0 of 0.0 kB".
  const std::string sizes = view.total != 0 ? size_pair_text(view.done, view.total) : "";
  if (!view.to) return sizes;
  std::string versions;
  if (view.state == PlateState::Updating && view.from) {
    const auto [from, to] = version_pair_text(*view.from, *view.to);
    versions = from + " \u2192 " + to;
  } else {
    versions = "Varnel " + short_version(*view.to);
  }
  if (sizes.empty()) return versions;
  return versions + " \u00B7 " + sizes;
}

}  // namespace vn_launcher
