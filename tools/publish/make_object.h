// One object of the website, named by the SHA-256 of its unpacked content:
// kept when one is there and whole, else packed anew under a temporary name
// and renamed into place (in a dry run only measured). Objects are distinct
// by their names, so several can be made at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "publish.h"
#include "update/error.h"

namespace publish {

struct Made {
  std::uint64_t packed = 0;
  bool new_object = false;  // packed now (or, in a dry run, would be)
  bool remade = false;      // one was there under its name but not whole
};

// Packs the content into the file `temp` (an empty path: only measures)
// and gives the object's size, or why it could not.
using PackInto = std::function<std::expected<std::uint64_t, vn_update::Error>(const fs::path& temp)>;

// The object of `bytes` bytes with this SHA-256 in the request's output
// folder. `temp_tag` tells apart the temporary names of threads that may
// make the same object at once (see temp_name).
[[nodiscard]] std::expected<Made, vn_update::Error> make_object(const Request& request,
                                                                const std::string& sha256, std::uint64_t bytes,
                                                                std::string_view temp_tag,
                                                                const PackInto& pack);

// How many objects are made at once: the request's workers, or else
// eight (never more than `jobs`, at least one). Each object is handed to
// the disk before its rename, and that waits for the disk rather than a
// core: on two cores a build of 100,000 tiny files took 67 s made two at a
// time and 37 s eight at a time, the same bytes.
[[nodiscard]] unsigned object_makers(const Request& request, std::size_t jobs);

// Why a publish stops when a build file no longer has the content it was
// hashed with.
[[nodiscard]] vn_update::Error changed_while_published(const fs::path& source);

}  // namespace publish
