// The maker's key files, as the openssl command line writes them: the
// public key as "PUBLIC KEY" (SubjectPublicKeyInfo) and the private key as
// "PRIVATE KEY" (PKCS #8) or "EC PRIVATE KEY", in PEM, of the curve P-256.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sys/signature.h"

namespace vn_update {

// The first public key of the PEM text; the error says what is wrong with it.
[[nodiscard]] std::expected<vn_sys::EcdsaPublicKey, std::string> read_public_key(std::string_view pem);

// A private key with its public half, which proves each signature made.
struct SigningKey {
  vn_sys::EcdsaPrivateKey secret;
  vn_sys::EcdsaPublicKey public_key;
};

// The first private key of the PEM text. A key stored without its public
// half is refused (openssl writes it unless told not to).
[[nodiscard]] std::expected<SigningKey, std::string> read_private_key(std::string_view pem);

}  // namespace vn_update
