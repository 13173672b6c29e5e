/*
 * Checks and makes the signature over a manifest's bytes. Checking goes from the key to the
 * signature file to the verification and stops at the first that fails, each with its own message;
 * signing verifies its own result before giving it out.
 */
#include "update/signing/manifest_signature.h"

#include "update/signing/signature_file.h"

namespace vn_update {

std::expected<void, std::string> check_manifest_signature(std::string_view key_pem, std::string_view manifest,
                                                          std::string_view signature_file) {
  const auto key = read_public_key(key_pem);
  if (!key) return std::unexpected("the maker's key does not read: " + key.error());
  const auto signature = read_signature_file(signature_file);
  if (!signature) {
    return std::unexpected(std::string(k_signature_path) + " is not an ECDSA P-256 signature (DER)");
  }
  if (!key->verify(manifest, *signature)) {
    return std::unexpected(std::string(k_signature_path) + " was made for other bytes or with another key");
  }
  return {};
}

std::expected<std::string, std::string> sign_manifest(const SigningKey& key, std::string_view manifest) {
  const auto signature = key.secret.sign(manifest);
  if (!signature) return std::unexpected(signature.error());
  // A key file whose two halves do not belong together would otherwise give signatures that the
  // holders of its public key refuse.
  if (!key.public_key.verify(manifest, *signature)) {
    return std::unexpected(std::string("the private key's signature does not fit its own public key"));
  }
  return signature_file_bytes(*signature);
}

}  // namespace vn_update
