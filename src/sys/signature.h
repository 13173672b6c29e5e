// ECDSA over the curve P-256 with SHA-256 (BCrypt on Windows, OpenSSL on
// POSIX): the maker signs the website's manifest, the launcher checks it.
// Keys and signatures come and go here in their raw form; reading them from
// files (PEM, DER) is the caller's.
//
//   auto key = EcdsaPublicKey::from_point(point);  // X then Y, 32 bytes each
//   if (key && key->verify(message, signature)) ...
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vn_sys {

// A point of the curve, or a signature: two big-endian numbers of 32 bytes
// each, one after the other (X then Y; r then s).
using EcdsaPoint = std::array<std::uint8_t, 64>;
using EcdsaSignature = std::array<std::uint8_t, 64>;
// A private key's secret number, big-endian.
using EcdsaSecret = std::array<std::uint8_t, 32>;

class EcdsaPublicKey {
 public:
  // Fails, with the system's reason, for a point the system refuses: OpenSSL
  // refuses one that is not on the curve, Wine's BCrypt does not (such a key
  // then proves no signature).
  [[nodiscard]] static std::expected<EcdsaPublicKey, std::string> from_point(const EcdsaPoint& point);

  EcdsaPublicKey(EcdsaPublicKey&&) noexcept;
  EcdsaPublicKey& operator=(EcdsaPublicKey&&) noexcept;
  ~EcdsaPublicKey();

  // True only when `signature` is this key's over the SHA-256 of `message`.
  [[nodiscard]] bool verify(std::string_view message, const EcdsaSignature& signature) const;

  struct State;

 private:
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  explicit EcdsaPublicKey(State* state) : state_(state) {}
  std::unique_ptr<State, StateDeleter> state_;
};

class EcdsaPrivateKey {
 public:
  // The secret and its public point; fails, with the system's reason, when
  // they are not a key pair of the curve.
  [[nodiscard]] static std::expected<EcdsaPrivateKey, std::string> from_parts(const EcdsaSecret& secret,
                                                                             const EcdsaPoint& point);

  EcdsaPrivateKey(EcdsaPrivateKey&&) noexcept;
  EcdsaPrivateKey& operator=(EcdsaPrivateKey&&) noexcept;
  ~EcdsaPrivateKey();

  // A signature over the SHA-256 of `message`; each call draws a fresh
  // random number, so two signatures of one message differ.
  [[nodiscard]] std::expected<EcdsaSignature, std::string> sign(std::string_view message) const;

  struct State;

 private:
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  explicit EcdsaPrivateKey(State* state) : state_(state) {}
  std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace vn_sys
