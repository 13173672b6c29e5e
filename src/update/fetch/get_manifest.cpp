/*
 * Downloads the manifest into memory and turns it into a Manifest or one typed error. The bytes
 * pass three gates in a fixed order: the signature when a key is given, a peek at the format, then
 * the full parse. All three work on the same bytes in memory, so what was proved is what is
 * parsed. HTTP errors are translated by from_http, apart from those that mean the manifest is
 * unsigned.
 */
#include "update/fetch/get_manifest.h"

#include <chrono>
#include <string>

#include "update/http/get_to_memory.h"
#include "update/signing/manifest_signature.h"

namespace vn_update {

namespace {

constexpr std::chrono::milliseconds k_manifest_time_limit{10'000};
constexpr std::uint64_t k_manifest_cap = 1048576;

// Cancel and trouble with a local file get kinds of their own, so that callers need not look for
// them inside an Http error. The rest, such as NotFound for the manifest, keeps its whole
// HttpError.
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

// The signature beside the manifest: a file the website does not have, or
// sends in a way the launcher refuses (longer than any signature, sent from
// another server), leaves the manifest unsigned; trouble on the way is the
// network's, as for the manifest itself.
std::expected<void, UpdateError> check_signature(const std::string& base, const FetchOptions& options,
                                                 std::string_view maker_key_pem, std::string_view manifest) {
  // `base` must end in "/", since the signature's path is joined straight on to it; get_manifest
  // sees to that.
  auto signature = get_to_memory(base + std::string(k_signature_path), k_max_signature_bytes, options);
  if (!signature) {
    const HttpError::Kind kind = signature.error().kind();
    if (kind == HttpError::Kind::NotFound) {
      return std::unexpected(UpdateError{UpdateError::NotSigned{std::string(k_signature_path) + " is not there"}});
    }
    if (kind == HttpError::Kind::Invalid) {
      return std::unexpected(UpdateError{UpdateError::NotSigned{signature.error().text()}});
    }
    return std::unexpected(from_http(std::move(signature.error())));
  }
  if (auto checked = check_manifest_signature(maker_key_pem, manifest, *signature); !checked) {
    return std::unexpected(UpdateError{UpdateError::NotSigned{std::move(checked.error())}});
  }
  return {};
}

}  // namespace

std::expected<Manifest, UpdateError> get_manifest(std::string_view base, const FetchOptions& options,
                                                  std::string_view maker_key_pem) {
  // A copy, so that the caller's options stay as they are. Both requests use it, and each is given
  // the limit anew: without one from the caller, 10 s for the manifest and 10 s for the signature.
  FetchOptions manifest_options = options;
  if (!manifest_options.time_limit) manifest_options.time_limit = k_manifest_time_limit;
  manifest_options.same_server = true;

  std::string folder(base);
  if (!folder.ends_with('/')) folder += '/';

  auto bytes = get_to_memory(folder + "game/manifest.json", k_manifest_cap, manifest_options);
  if (!bytes) return std::unexpected(from_http(std::move(bytes.error())));
  if (!maker_key_pem.empty()) {
    if (auto signed_ = check_signature(folder, manifest_options, maker_key_pem, *bytes); !signed_) {
      return std::unexpected(std::move(signed_.error()));
    }
  }

  // A newer format may not parse by this launcher's rules, so its number is looked at first;
  // otherwise the caller would get BadManifest in place of NewerFormat.
  auto peek = peek_manifest(*bytes);
  if (!peek) return std::unexpected(UpdateError{UpdateError::BadManifest{std::move(peek.error())}});
  if (peek->format > k_newest_format) {
    return std::unexpected(UpdateError{
        UpdateError::NewerFormat{peek->format, std::move(peek->version), std::move(peek->launcher)}});
  }
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::unexpected(UpdateError{UpdateError::BadManifest{std::move(manifest.error())}});
  return std::move(*manifest);
}

}  // namespace vn_update
