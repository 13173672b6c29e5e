// A folder that refuses new files, as one the person has no rights to, for
// tests of how the launcher takes that. It is done on the Unix side, natively
// and beneath Wine alike (Wine honours neither a folder's read-only
// attribute nor its access list): chmod a-w, and chattr +i for tests that
// run as root, whom chmod does not stop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vn_e2e {

// Runs a Unix program (an absolute path) with these arguments, without
// waiting for it: beneath Wine it cannot be waited for.
void run_unix_program(const std::vector<std::string>& argv);

// The folder's path on the Unix side; empty when there is no Unix side
// (Windows itself).
[[nodiscard]] std::string unix_path_of(const std::filesystem::path& folder);

// Makes `folder` refuse new files for its lifetime, and accept them again
// at its end. ok() is false when the system gave no way to (the test
// should then skip).
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder);
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace vn_e2e
