#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "sys/sha256.h"

namespace vn_sys {
namespace {

// The SHA-256 provider as a pseudo-handle (Windows 10), which needs no
// opening or closing; mingw's headers lack the name.
const BCRYPT_ALG_HANDLE kSha256Algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x41);

void require(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();  // out of memory inside BCrypt
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  require(BCryptCreateHash(kSha256Algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  return hash;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Sha256::StateDeleter::operator()(State* state) const noexcept {
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  delete state;
}

Sha256::Sha256() : state_(new State) { state_->hash = new_hash(); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes a ULONG count.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    require(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()),
                           static_cast<ULONG>(piece), 0));
    bytes = bytes.subspan(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  require(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  // A finished hash object takes no more data.
  BCryptDestroyHash(state_->hash);
  state_->hash = new_hash();
  return digest;
}

}  // namespace vn_sys
