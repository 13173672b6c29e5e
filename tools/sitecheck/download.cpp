/*
 * Fetches one file through the launcher's client, to disk or to memory, with a single call and no
 * retry of its own, and turns a failure into a Problem with an exit code.
 */
#include "download.h"

#include <atomic>

#include "update/fetch/update_error.h"
#include "update/http/download.h"
#include "update/http/get_to_memory.h"

namespace sitecheck {
namespace {

using vn_launcher::ExitCode;
using vn_update::HttpError;

// A missing file and a local file error have codes of their own and are sorted out first. For the
// rest, an error worth retrying means out of reach: a 503 gives 2, a 500 gives 4.
Problem problem_of(const HttpError& error, const std::string& name) {
  if (error.kind() == HttpError::Kind::NotFound) {
    return Problem{ExitCode::FilesNotRight,
                   vn_update::UpdateError{vn_update::UpdateError::NotOnWebsite{name}}.text()};
  }
  if (error.kind() == HttpError::Kind::LocalFile) return Problem{ExitCode::NotWritable, error.text()};
  const ExitCode code =
      vn_update::worth_another_try(error) ? ExitCode::WebsiteUnreachable : ExitCode::FilesNotRight;
  return Problem{code, name + ": " + error.text()};
}

}  // namespace

std::optional<Problem> download(const std::string& address, const std::filesystem::path& file,
                                std::uint64_t size, const std::string& name,
                                const vn_update::FetchOptions& options, vn_update::KeptConnection* kept) {
  // The client wants a cancel flag; this one stays false, so all calls can share it.
  static const std::atomic<bool> never_cancelled{false};
  const auto done =
      vn_update::download_to_file(address, file, size, nullptr, nullptr, never_cancelled, options, kept);
  if (done) return std::nullopt;
  return problem_of(done.error(), name);
}

std::expected<std::string, Problem> download_to_memory(const std::string& address, std::uint64_t cap,
                                                       const std::string& name,
                                                       const vn_update::FetchOptions& options) {
  auto body = vn_update::get_to_memory(address, cap, options);
  if (!body) return std::unexpected(problem_of(body.error(), name));
  return std::move(*body);
}

}  // namespace sitecheck
