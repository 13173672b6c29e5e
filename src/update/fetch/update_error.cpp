/*
 * Turns the case held in `reason` into one line of text. std::visit instantiates the lambda once
 * for each alternative, and `if constexpr` keeps just the branch that fits, so a branch may use
 * fields that other cases lack. Cases that carry a finished text or an inner error pass it on,
 * some behind a prefix; the rest build a sentence from their fields.
 */
#include "update/fetch/update_error.h"

#include <type_traits>

namespace vn_update {

std::string UpdateError::text() const {
  return std::visit(
      [](const auto& what) -> std::string {
        using Case = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<Case, Http>) {
          return what.error.text();
        } else if constexpr (std::is_same_v<Case, Busy> || std::is_same_v<Case, Local>) {
          return what.text;
        } else if constexpr (std::is_same_v<Case, Cancelled>) {
          return "cancelled";
        } else if constexpr (std::is_same_v<Case, NotOnWebsite>) {
          return "the website does not have " + what.path + " yet";
        } else if constexpr (std::is_same_v<Case, CameTwice>) {
          return what.path + " came twice and was not right either time: " + what.reason;
        } else if constexpr (std::is_same_v<Case, NewerFormat>) {
          return "the website's manifest is format " + std::to_string(what.format) +
                 ": a newer launcher reads it";
        } else if constexpr (std::is_same_v<Case, NoRoom>) {
          return "not enough room on " + what.volume + ": " + std::to_string(what.need) + " bytes needed, " +
                 std::to_string(what.free) + " bytes free";
        } else if constexpr (std::is_same_v<Case, InUse>) {
          return what.path + " is in use: " + what.error;
        } else if constexpr (std::is_same_v<Case, NotSigned>) {
          return "the website's manifest is not signed by the maker's key: " + what.reason;
        } else {
          // The branches above take the other alternatives, so a case added to the variant without
          // a branch of its own stops the build here.
          static_assert(std::is_same_v<Case, BadManifest>);
          return "the website's manifest: " + what.error.text();
        }
      },
      reason);
}

}  // namespace vn_update
