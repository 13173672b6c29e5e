#include "download.h"

#include <atomic>

#include "update/fetch/update_error.h"
#include "update/http/download.h"

namespace sitecheck {

using vn_launcher::ExitCode;
using vn_update::HttpError;

std::optional<Problem> download(const std::string& address, const std::filesystem::path& file,
                                std::uint64_t size, const std::string& name,
                                const vn_update::FetchOptions& options, vn_update::KeptConnection* kept) {
  static const std::atomic<bool> never_cancelled{false};
  const auto done =
      vn_update::download_to_file(address, file, size, nullptr, nullptr, never_cancelled, options, kept);
  if (done) return std::nullopt;
  const HttpError& error = done.error();
  if (error.kind() == HttpError::Kind::NotFound) {
    return Problem{ExitCode::FilesNotRight,
                   vn_update::UpdateError{vn_update::UpdateError::NotOnWebsite{name}}.text()};
  }
  if (error.kind() == HttpError::Kind::LocalFile) return Problem{ExitCode::NotWritable, error.text()};
  const ExitCode code =
      vn_update::worth_another_try(error) ? ExitCode::WebsiteUnreachable : ExitCode::FilesNotRight;
  return Problem{code, name + ": " + error.text()};
}

}  // namespace sitecheck
