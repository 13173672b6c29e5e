/*
 * Computes SHA-256 in one OpenSSL context kept for the object's life: the constructor starts it,
 * update feeds it, and finish reads it out and restarts it.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "sys/sha256.h"

namespace vn_sys {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

void Sha256::StateDeleter::operator()(State* state) const noexcept {
  EVP_MD_CTX_free(state->context);
  delete state;
}

namespace {
void require(bool ok) {
  if (!ok) std::abort();  // out of memory inside OpenSSL
}
}  // namespace

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  require(state_->context != nullptr);
  require(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which so never reaches OpenSSL.
  if (bytes.empty()) return;
  require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 &&
          length == digest.size());
  // A finished context takes no more data until it is initialised again.
  require(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1);
  return digest;
}

}  // namespace vn_sys
