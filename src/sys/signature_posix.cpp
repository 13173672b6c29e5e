/*
 * Makes and checks ECDSA signatures on P-256 with SHA-256 through OpenSSL 3's EVP interface. Both
 * factories go through key_from, which turns raw bytes into one EVP_PKEY that the key object's
 * State then owns. Signatures enter and leave as 64 bytes, r then s, each a 32-byte big-endian
 * number; verify turns them into DER with der_of, and sign takes OpenSSL's DER apart again.
 * Failures to import or sign come back as text, while verify only answers yes or no.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>

#include "sys/openssl_error_posix.h"
#include "sys/signature.h"

namespace vn_sys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* builder) const noexcept { OSSL_PARAM_BLD_free(builder); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
// The one Bn here holds the private number, so it is wiped before its memory is given back.
struct BnFree {
  void operator()(BIGNUM* number) const noexcept { BN_clear_free(number); }
};
struct SigFree {
  void operator()(ECDSA_SIG* signature) const noexcept { ECDSA_SIG_free(signature); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The result converts to any std::expected with a string error, so key_from and sign can both
// return it.
std::unexpected<std::string> failed(const char* what) {
  return std::unexpected(std::string(what) + ": " + take_openssl_error("no reason given"));
}

// The key from its parts; without a secret, a public key. OpenSSL refuses a
// point that is not on the curve.
std::expected<Pkey, std::string> key_from(const EcdsaPoint& point, const EcdsaSecret* secret) {
  // The prefix byte, then X and Y of 32 bytes each. The point must be exactly 64 bytes, since all
  // 65 bytes are handed to OpenSSL.
  unsigned char encoded[1 + 64];
  encoded[0] = 0x04;  // an uncompressed point
  std::memcpy(encoded + 1, point.data(), point.size());
  const std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
  if (!builder) return failed("ECDSA P-256");
  // Without a secret this stays null, which below leaves the private part out; with one, null
  // means that the conversion failed.
  Bn number(secret ? BN_bin2bn(secret->data(), static_cast<int>(secret->size()), nullptr) : nullptr);
  if (secret && !number) return failed("ECDSA P-256");
  // The builder only refers to the pushed string, bytes and number until OSSL_PARAM_BLD_to_param
  // copies them, so encoded and number must live until then.
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded) != 1 ||
      (number && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, number.get()) != 1)) {
    return failed("ECDSA P-256");
  }
  const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return failed("ECDSA P-256");
  EVP_PKEY* key = nullptr;
  // The selection has to match the parameters pushed above: a key pair with a secret, the public
  // part alone without one.
  if (EVP_PKEY_fromdata(context.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return failed("the key's import");
  }
  return Pkey(key);
}

// OpenSSL reads and writes signatures in DER only.
std::string der_of(const EcdsaSignature& signature) {
  // An empty result means failure; real DER is never empty, so verify can test for that.
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success sig owns r and s and frees them. Until then they are ours, so the failure path
  // frees them by hand; BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // Given a null pointer, i2d_ECDSA_SIG allocates the buffer itself, which must go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

struct EcdsaPublicKey::State {
  Pkey key;
};

struct EcdsaPrivateKey::State {
  Pkey key;
};

// The deleters are defined here because delete needs the complete State, whose Pkey then frees the
// key.
void EcdsaPublicKey::StateDeleter::operator()(State* state) const noexcept { delete state; }
void EcdsaPrivateKey::StateDeleter::operator()(State* state) const noexcept { delete state; }

std::expected<EcdsaPublicKey, std::string> EcdsaPublicKey::from_point(const EcdsaPoint& point) {
  auto key = key_from(point, nullptr);
  if (!key) return std::unexpected(std::move(key.error()));
  return EcdsaPublicKey(new State{std::move(*key)});
}

// False covers a signature that does not match as well as a failed conversion or set-up; the
// caller cannot tell them apart. EVP_DigestVerify can also return negative values, so only exactly
// 1 counts as valid.
bool EcdsaPublicKey::verify(std::string_view message, const EcdsaSignature& signature) const {
  const std::string der = der_of(signature);
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  const bool valid =
      !der.empty() && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, state_->key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  (void)take_openssl_error("");  // a wrong signature leaves its reason queued
  return valid;
}

std::expected<EcdsaPrivateKey, std::string> EcdsaPrivateKey::from_parts(const EcdsaSecret& secret,
                                                                       const EcdsaPoint& point) {
  auto key = key_from(point, &secret);
  if (!key) return std::unexpected(std::move(key.error()));
  return EcdsaPrivateKey(new State{std::move(*key)});
}

std::expected<EcdsaSignature, std::string> EcdsaPrivateKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  // Each number takes up to 33 bytes, as a set top bit needs a leading zero, plus 2 of header;
  // with 2 for the sequence that is 2 + 2 * 35 = 72.
  unsigned char der[80];  // a P-256 signature takes at most 72 bytes
  // Goes in as the room in der and comes out as the bytes used, which vary between signatures.
  std::size_t length = sizeof der;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, state_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), der, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return failed("signing");
  }
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets one of its own.
  const unsigned char* at = der;
  const std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)));
  if (!sig) return failed("signing");
  EcdsaSignature signature{};
  // DER drops leading zeros, so each number is padded back to 32 bytes: an r of 1 becomes 31 zero
  // bytes and 01. Otherwise s would not start at byte 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.data() + 32, 32) != 32) {
    return failed("signing");
  }
  return signature;
}

}  // namespace vn_sys
