#include "update/signing/key_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "update/pem.h"
#include "update/signing/der.h"

namespace vn_update {
namespace {

using Bytes = std::span<const std::uint8_t>;

// 1.2.840.10045.2.1 (an elliptic-curve key) and 1.2.840.10045.3.1.7 (P-256).
constexpr std::array<std::uint8_t, 7> k_ec_key{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::array<std::uint8_t, 8> k_p256{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

bool equal(Bytes bytes, Bytes expected) { return std::ranges::equal(bytes, expected); }

bool is_p256_algorithm(DerReader& reader) {
  const auto algorithm = reader.next(k_der_sequence);
  if (!algorithm) return false;
  DerReader inside(*algorithm);
  const auto kind = inside.next(k_der_object_id);
  const auto curve = inside.next(k_der_object_id);
  return kind && curve && inside.at_end() && equal(*kind, k_ec_key) && equal(*curve, k_p256);
}

// A bit string holding an uncompressed point: no unused bits, 0x04, X, Y.
std::optional<vn_sys::EcdsaPoint> read_point(DerReader& reader) {
  const auto bits = reader.next(k_der_bit_string);
  if (!bits || bits->size() != 2 + 64 || (*bits)[0] != 0 || (*bits)[1] != 0x04) return std::nullopt;
  vn_sys::EcdsaPoint point{};
  std::copy(bits->begin() + 2, bits->end(), point.begin());
  return point;
}

std::expected<std::vector<std::uint8_t>, std::string> first_block(std::string_view pem, std::string_view label,
                                                                 std::string_view noun) {
  auto blocks = pem_blocks(pem, label, noun);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return std::move(blocks->front());
}

// ECPrivateKey: version 1, the secret, the curve (optional) and the public
// point.
std::expected<SigningKey, std::string> read_ec_private_key(Bytes der) {
  const std::string not_p256 = "not an ECDSA P-256 private key";
  DerReader file(der);
  const auto key = file.next(k_der_sequence);
  if (!key || !file.at_end()) return std::unexpected(not_p256);
  DerReader fields(*key);
  const auto version = fields.next(k_der_integer);
  const auto secret = fields.next(k_der_octet_string);
  if (!version || !equal(*version, std::array<std::uint8_t, 1>{1}) || !secret || secret->size() != 32) {
    return std::unexpected(not_p256);
  }
  if (const auto curve = fields.next(0xa0)) {
    DerReader inside(*curve);
    const auto name = inside.next(k_der_object_id);
    if (!name || !inside.at_end() || !equal(*name, k_p256)) return std::unexpected(not_p256);
  }
  const auto public_half = fields.next(0xa1);
  if (!public_half) return std::unexpected(std::string("the private key is stored without its public key"));
  DerReader inside(*public_half);
  const auto point = read_point(inside);
  if (!point || !inside.at_end()) return std::unexpected(not_p256);

  vn_sys::EcdsaSecret number{};
  std::copy(secret->begin(), secret->end(), number.begin());
  auto private_key = vn_sys::EcdsaPrivateKey::from_parts(number, *point);
  number.fill(0);
  if (!private_key) return std::unexpected(std::move(private_key.error()));
  auto public_key = vn_sys::EcdsaPublicKey::from_point(*point);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  return SigningKey{std::move(*private_key), std::move(*public_key)};
}

// PKCS #8: version 0, the algorithm, and the ECPrivateKey in an octet string.
std::expected<SigningKey, std::string> read_pkcs8(Bytes der) {
  const std::string not_p256 = "not an ECDSA P-256 private key";
  DerReader file(der);
  const auto info = file.next(k_der_sequence);
  if (!info || !file.at_end()) return std::unexpected(not_p256);
  DerReader fields(*info);
  const auto version = fields.next(k_der_integer);
  if (!version || !equal(*version, std::array<std::uint8_t, 1>{0}) || !is_p256_algorithm(fields)) {
    return std::unexpected(not_p256);
  }
  const auto key = fields.next(k_der_octet_string);
  if (!key) return std::unexpected(not_p256);
  return read_ec_private_key(*key);
}

}  // namespace

std::expected<vn_sys::EcdsaPublicKey, std::string> read_public_key(std::string_view pem) {
  const auto der = first_block(pem, "PUBLIC KEY", "public key");
  if (!der) return std::unexpected(der.error());
  DerReader file(*der);
  const auto info = file.next(k_der_sequence);
  std::optional<vn_sys::EcdsaPoint> point;
  if (info && file.at_end()) {
    DerReader fields(*info);
    if (is_p256_algorithm(fields)) point = read_point(fields);
    if (!fields.at_end()) point.reset();
  }
  if (!point) return std::unexpected(std::string("not an ECDSA P-256 public key"));
  return vn_sys::EcdsaPublicKey::from_point(*point);
}

std::expected<SigningKey, std::string> read_private_key(std::string_view pem) {
  if (pem.find("-----BEGIN EC PRIVATE KEY-----") != std::string_view::npos) {
    const auto der = first_block(pem, "EC PRIVATE KEY", "private key");
    if (!der) return std::unexpected(der.error());
    return read_ec_private_key(*der);
  }
  const auto der = first_block(pem, "PRIVATE KEY", "private key");
  if (!der) return std::unexpected(der.error());
  return read_pkcs8(*der);
}

}  // namespace vn_update
