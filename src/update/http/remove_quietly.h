// Deleting a file that is merely in the way: a failure is worth a warning
// in the log, not the end of what the caller is doing.
#pragma once

#include <filesystem>

namespace vn_update {

// Deletes the file; a missing file is fine, any other failure is logged as
// "{path} could not be removed: {error}".
void remove_quietly(const std::filesystem::path& path);

}  // namespace vn_update
