// Writing a game file from its object: the one way staging and repair put
// unpacked content on the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "sys/error.h"
#include "update/error.h"
#include "update/manifest.h"
#include "update/unpack.h"

namespace vn_update {

namespace fs = std::filesystem;

// Makes the folders above `target`: "could not make {folder}: {error}".
[[nodiscard]] std::expected<void, Error> make_parent(const fs::path& target);

// Creates or truncates the file, writes it whole and hands it to the disk:
// "could not write {target}: {error}".
[[nodiscard]] std::expected<void, Error> write_whole(const fs::path& target, const void* data, std::size_t size);

// "could not write {target}: {error}"
[[nodiscard]] Error could_not_write(const fs::path& target, const vn_sys::SysError& error);

// Unpacks the object into the target, which is created or truncated, written
// whole, handed to the disk and closed: nothing when it is placed, the fault
// when the object is not right. The object is checked to its end even when
// the target cannot be written, so that a bad object is told as such
// whatever the disk did, as when the content was unpacked before it was
// written.
// Without `flush`, the caller hands the file to the disk later, with others.
[[nodiscard]] std::expected<std::optional<UnpackFault>, Error> unpack_to_file(Unpacker& unpacker,
                                                                              const FileEntry& entry,
                                                                              const fs::path& object,
                                                                              const fs::path& target,
                                                                              bool flush = true);

}  // namespace vn_update
