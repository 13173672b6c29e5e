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
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(what) + " failed (status " + number + ")";
}

// Opened once per import: a key handle keeps its provider, and this is done
// once or twice per run.
class Provider {
 public:
  Provider() { status_ = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  [[nodiscard]] NTSTATUS status() const { return status_; }
  [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_ = 0;
};

// BCrypt's key blob: a header, then X, Y and, for a private key, the secret.
std::expected<BCRYPT_KEY_HANDLE, std::string> import_key(ULONG magic, const EcdsaPoint& point,
                                                         const EcdsaSecret* secret) {
  Provider provider;
  if (!BCRYPT_SUCCESS(provider.status())) return std::unexpected(status_text("ECDSA P-256", provider.status()));
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size() + (secret ? secret->size() : 0));
  BCRYPT_ECCKEY_BLOB header{magic, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point.data(), point.size());
  if (secret) std::memcpy(blob.data() + sizeof header + point.size(), secret->data(), secret->size());
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS status =
      BCryptImportKeyPair(provider.get(), nullptr, secret ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &key,
                          blob.data(), static_cast<ULONG>(blob.size()), 0);
  SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("the key's import", status));
  return key;
}

}  // namespace

struct EcdsaPublicKey::State {
  BCRYPT_KEY_HANDLE key = nullptr;
};

struct EcdsaPrivateKey::State {
  BCRYPT_KEY_HANDLE key = nullptr;
};

void EcdsaPublicKey::StateDeleter::operator()(State* state) const noexcept {
  if (state->key != nullptr) BCryptDestroyKey(state->key);
  delete state;
}

void EcdsaPrivateKey::StateDeleter::operator()(State* state) const noexcept {
  if (state->key != nullptr) BCryptDestroyKey(state->key);
  delete state;
}

std::expected<EcdsaPublicKey, std::string> EcdsaPublicKey::from_point(const EcdsaPoint& point) {
  auto key = import_key(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point, nullptr);
  if (!key) return std::unexpected(std::move(key.error()));
  return EcdsaPublicKey(new State{*key});
}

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
  if (written != signature.size()) return std::unexpected(std::string("signing gave a signature of another size"));
  return signature;
}

}  // namespace vn_sys
