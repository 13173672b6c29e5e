/*
 * Joins the update code's page reader to the objects in the website's folder. read_pages calls
 * back with a page reference; the callback finds the object by its SHA-256, unpacks it and returns
 * its text, or a message naming the object.
 */
#include "folder_pages.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "publish.h"
#include "update/manifest_pages.h"

namespace publish {

std::expected<void, vn_update::Error> read_folder_pages(const std::filesystem::path& output_folder,
                                                        vn_update::Manifest& manifest,
                                                        vn_update::Unpacker& unpacker) {
  using Text = std::expected<std::string_view, std::string>;
  // Kept outside the callback because the callback returns a view of it, which must stay valid
  // after the call returns.
  std::string text;  // the page being read
  const auto fault = vn_update::read_pages<std::string>(
      manifest, [&](std::size_t index, const vn_update::PageRef& page) -> Text {
        auto unpacked = vn_update::unpack_object(unpacker, vn_update::page_object_entry(page, index),
                                                 object_path(output_folder, page.sha256));
        if (!unpacked) {
          return std::unexpected("the page game/objects/" + page.sha256 + ".bin " + unpacked.error().text());
        }
        text = std::move(*unpacked);
        return text;
      });
  if (!fault) return {};
  // The fault is either the callback's own message, passed on unchanged, or a ManifestError for a
  // broken rule.
  if (const auto* object = std::get_if<std::string>(&*fault)) return std::unexpected(vn_update::Error(*object));
  return std::unexpected(vn_update::Error(std::get<vn_update::ManifestError>(*fault).text()));
}

}  // namespace publish
