#include "update/fetch/get_manifest.h"

#include <chrono>
#include <string>

#include "update/http/get_to_memory.h"

namespace vn_update {

namespace {

constexpr std::chrono::milliseconds k_manifest_time_limit{10'000};
constexpr std::uint64_t k_manifest_cap = 1048576;

UpdateError from_http(HttpError error) {
  switch (error.kind()) {
    case HttpError::Kind::Cancelled:
      return {UpdateError::Cancelled{}};
    case HttpError::Kind::LocalFile:
      return {UpdateError::Local{error.detail()}};
    default:
      return {UpdateError::Http{std::move(error)}};
  }
}

}  // namespace

std::expected<Manifest, UpdateError> get_manifest(std::string_view base, const FetchOptions& options) {
  FetchOptions manifest_options = options;
  if (!manifest_options.time_limit) manifest_options.time_limit = k_manifest_time_limit;
  manifest_options.same_server = true;

  std::string address(base);
  if (!address.ends_with('/')) address += '/';
  address += "game/manifest.json";

  auto bytes = get_to_memory(address, k_manifest_cap, manifest_options);
  if (!bytes) return std::unexpected(from_http(std::move(bytes.error())));

  auto peek = peek_manifest(*bytes);
  if (!peek) return std::unexpected(UpdateError{UpdateError::BadManifest{std::move(peek.error())}});
  if (peek->format >= 2) {
    return std::unexpected(UpdateError{
        UpdateError::NewerFormat{peek->format, std::move(peek->version), std::move(peek->launcher)}});
  }
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::unexpected(UpdateError{UpdateError::BadManifest{std::move(manifest.error())}});
  return std::move(*manifest);
}

}  // namespace vn_update
