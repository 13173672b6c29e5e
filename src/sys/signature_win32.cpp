/*
 * Makes and checks ECDSA P-256 signatures through Windows BCrypt. Both factories call import_key,
 * which opens a provider and imports the key from a blob; the two handles then live in State until
 * its deleter closes them. BCrypt signs a hash and not a message, so sign and verify first run the
 * message through Sha256. Its signatures are already r then s at fixed width, so no DER is
 * involved.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sys/sha256.h"
#include "sys/signature.h"

namespace vn_sys {
namespace {

// FormatMessageW has no text for most BCrypt statuses: the number says it.
std::string status_text(const char* what, NTSTATUS status) {
  // The longest text is "0x", eight hex digits and the NUL, 11 bytes in all.
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(what) + " failed (status " + number + ")";
}

// A key and the provider it was imported with: the provider stays open
// while the key is used, and closes after the key is destroyed.
struct KeyHandles {
  // These are plain handles with no destructor: copying the struct shares them, so exactly one
  // holder may call close.
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
};

// Null handles are skipped, so this also cleans up after an import that failed with only the
// provider open. The reset at the end makes a second call do nothing.
void close(KeyHandles& handles) noexcept {
  if (handles.key != nullptr) BCryptDestroyKey(handles.key);
  if (handles.provider != nullptr) BCryptCloseAlgorithmProvider(handles.provider, 0);
  handles = {};
}

// BCrypt's key blob: a header, then X, Y and, for a private key, the secret.
std::expected<KeyHandles, std::string> import_key(ULONG magic, const EcdsaPoint& point,
                                                  const EcdsaSecret* secret) {
  KeyHandles handles;
  const NTSTATUS opened = BCryptOpenAlgorithmProvider(&handles.provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  // Nothing was opened, so there is nothing to close.
  if (!BCRYPT_SUCCESS(opened)) return std::unexpected(status_text("ECDSA P-256", opened));
  // The header takes 8 bytes, the point 64 and the secret 32: 72 bytes for a public key, 104 for a
  // private one.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size() + (secret ? secret->size() : 0));
  // The 32 is the byte length of each number that follows. The caller's magic must agree with the
  // blob type chosen below: the private one exactly when there is a secret.
  BCRYPT_ECCKEY_BLOB header{magic, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point.data(), point.size());
  if (secret) std::memcpy(blob.data() + sizeof header + point.size(), secret->data(), secret->size());
  const NTSTATUS status =
      BCryptImportKeyPair(handles.provider, nullptr, secret ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
                          &handles.key, blob.data(), static_cast<ULONG>(blob.size()), 0);
  // The blob may hold the secret, so it is wiped before the status is looked at, which covers both
  // outcomes.
  SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) {
    close(handles);
    return std::unexpected(status_text("the key's import", status));
  }
  return handles;
}

}  // namespace

struct EcdsaPublicKey::State : KeyHandles {};

struct EcdsaPrivateKey::State : KeyHandles {};

// The handles must be closed before the delete, since destroying State does not close them.
void EcdsaPublicKey::StateDeleter::operator()(State* state) const noexcept {
  close(*state);
  delete state;
}

void EcdsaPrivateKey::StateDeleter::operator()(State* state) const noexcept {
  close(*state);
  delete state;
}

std::expected<EcdsaPublicKey, std::string> EcdsaPublicKey::from_point(const EcdsaPoint& point) {
  auto key = import_key(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point, nullptr);
  if (!key) return std::unexpected(std::move(key.error()));
  // State takes over the handles; the copy left in key is dropped without closing them.
  return EcdsaPublicKey(new State{*key});
}

// Any failing status gives false, be it a wrong signature or another error.
bool EcdsaPublicKey::verify(std::string_view message, const EcdsaSignature& signature) const {
  Sha256Digest digest = Sha256::of(message);
  EcdsaSignature copy = signature;  // BCrypt's prototype takes it unconst
  return BCRYPT_SUCCESS(BCryptVerifySignature(state_->key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                              copy.data(), static_cast<ULONG>(copy.size()), 0));
}

std::expected<EcdsaPrivateKey, std::string> EcdsaPrivateKey::from_parts(const EcdsaSecret& secret,
                                                                       const EcdsaPoint& point) {
  auto key = import_key(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, point, &secret);
  if (!key) return std::unexpected(std::move(key.error()));
  return EcdsaPrivateKey(new State{*key});
}

std::expected<EcdsaSignature, std::string> EcdsaPrivateKey::sign(std::string_view message) const {
  Sha256Digest digest = Sha256::of(message);
  EcdsaSignature signature{};
  ULONG written = 0;
  const NTSTATUS status = BCryptSignHash(state_->key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                         signature.data(), static_cast<ULONG>(signature.size()), &written, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("signing", status));
  // A shorter result would leave zeros at the end of the array that look like part of the
  // signature.
  if (written != signature.size()) return std::unexpected(std::string("signing gave a signature of another size"));
  return signature;
}

}  // namespace vn_sys
