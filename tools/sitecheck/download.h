// One file of the website fetched whole, and what its failure means for the
// site, in the launcher's own words.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "check.h"
#include "update/http/fetch_options.h"
#include "update/http/kept_connection.h"

namespace sitecheck {

// The whole file at `address` into `file`, which must end up `size` bytes
// long; `name` is how the manifest names it. No second try: a site that
// needs the launcher's retries to be read is worth knowing about.
[[nodiscard]] std::optional<Problem> download(const std::string& address, const std::filesystem::path& file,
                                              std::uint64_t size, const std::string& name,
                                              const vn_update::FetchOptions& options,
                                              vn_update::KeptConnection* kept = nullptr);

// The whole file at `address` into memory, refused once it passes `cap`
// bytes (the most its entry allows); `name` as for download. Its size is
// the caller's to prove.
[[nodiscard]] std::expected<std::string, Problem> download_to_memory(const std::string& address, std::uint64_t cap,
                                                                     const std::string& name,
                                                                     const vn_update::FetchOptions& options);

}  // namespace sitecheck
