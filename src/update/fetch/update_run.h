// One update run: brings the install folder to the version a manifest
// describes, downloading only the objects of files that no installed version
// holds, and leaves the folder sound whichever way the run ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "update/fetch/fetch_config.h"
#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/manifest.h"

namespace vn_update {

namespace fs = std::filesystem;

// The version was current and whole already: nothing was done.
struct UpToDate {};

// The version was built and made current.
struct Updated {
  std::string to;                    // the new version name
  std::optional<std::string> from;   // install.json's current before the run
  std::uint64_t files_fetched = 0;   // files made from objects
  std::uint64_t bytes_fetched = 0;   // bytes received from the network
  std::uint64_t files_reused = 0;    // files taken from installed versions
  bool operator==(const Updated&) const = default;
};

using UpdateOutcome = std::variant<UpToDate, Updated>;

// Holds the update lock for the whole run. Cancel is honoured before each
// object, inside downloads and waits and before each staging pass; whatever
// was downloaded stays for the next run, and install.json changes only once
// the new version folder is whole. Objects that unpack wrong are fetched
// again once; files that change on disk while the run works are fetched in
// up to two more passes.
[[nodiscard]] std::expected<UpdateOutcome, UpdateError> update_to(const fs::path& root, std::string_view base,
                                                                  const Manifest& manifest,
                                                                  const FetchConfig& config,
                                                                  const ProgressSink& progress,
                                                                  const std::atomic<bool>& cancel);

}  // namespace vn_update
