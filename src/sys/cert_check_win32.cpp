/*
 * Decides whether a TLS server's certificate may be accepted, trusting a given set of anchors and
 * nothing else. `make` loads the anchors into a memory store, keeps their bytes, and builds a
 * chain engine on that store. `check` then has this engine build a chain and puts it through a
 * series of tests, from the SSL policy to the dates, returning the first failure as text. A server
 * addressed by IP literal takes one more step, where `alt_names_hold_ip` decodes the certificate's
 * alternative names.
 */
#include "sys/cert_check_win32.h"

#include <algorithm>
#include <cstddef>

#include "sys/os_string.h"
#include "sys/security_status_win32.h"
#include "sys/tls.h"

namespace vn_sys {
namespace {

void free_local(void* memory) noexcept { LocalFree(memory); }
using UniqueLocal = UniqueAny<CryptPointerTraits<void*, free_local>>;

// Reads the thread's last error when called, so it belongs right after the failed call, before
// another API call can overwrite the code.
std::string last_error_text() { return security_status_text(GetLastError()); }

}  // namespace

std::expected<AnchorChecker, std::string> AnchorChecker::make(
    std::span<const DerCertificate> anchors) {
  AnchorChecker checker;
  checker.store_.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!checker.store_) return std::unexpected("no certificate store: " + last_error_text());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const DerCertificate der = anchors[i];
    // USE_EXISTING lets an anchor that is listed twice pass instead of failing as a duplicate. The
    // index in the error text counts from 0.
    if (!CertAddEncodedCertificateToStore(checker.store_.get(), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return std::unexpected("trust anchor " + std::to_string(i) +
                             " is no certificate: " + last_error_text());
    }
    // An own copy of the bytes, which `is_anchor` later compares with the end of a chain.
    checker.anchors_.emplace_back(der.begin(), der.end());
  }

  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size of the Windows 7 form, the newest that knows hExclusiveRoot and
  // that Wine accepts: with the full size Wine answers E_INVALIDARG, and
  // shorter forms silently ignore the exclusive root.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = checker.store_.get();
  // Intermediates come from the server only, never from the system's stores
  // or the network.
  config.hRestrictedOther = checker.store_.get();
  // Keeps chain building offline: URLs are answered from the local cache, and issuers are not
  // fetched through the certificate's AIA extension. `check` passes the same two flags for its own
  // call.
  config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;
  if (!CertCreateCertificateChainEngine(&config, checker.engine_.put())) {
    return std::unexpected("no certificate chain engine: " + last_error_text());
  }
  return checker;
}

// Compares the whole encoding byte by byte, so a certificate with an anchor's name or key but
// other contents does not count.
bool AnchorChecker::is_anchor(PCCERT_CONTEXT cert) const {
  const std::span<const std::uint8_t> der(cert->pbCertEncoded, cert->cbCertEncoded);
  return std::ranges::any_of(anchors_,
                             [&](const std::vector<std::uint8_t>& a) { return std::ranges::equal(a, der); });
}

std::expected<void, std::string> AnchorChecker::check(PCCERT_CONTEXT server_cert,
                                                      const TlsServerName& name,
                                                      std::span<const std::uint8_t> address) const {
  // A writable array, because the usage list takes non-const LPSTR pointers. It must outlive the
  // chain call below, as `para` only points to it.
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  UniqueChainContext chain;
  // Success means only that a chain was built, not that it is good: its defects are recorded in
  // TrustStatus. The null time stands for now, and the certificate's own store supplies the
  // intermediates.
  if (!CertGetCertificateChain(engine_.get(), server_cert, nullptr, server_cert->hCertStore, &para,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA,
                               nullptr, chain.put())) {
    return std::unexpected("the server's certificate chain could not be built: " +
                           last_error_text());
  }

  // The policy's verdict first: its codes are the most precise. It does not
  // suffice alone (under Wine it passes a partial chain), hence the checks
  // after it.
  const std::wstring wide_name = from_utf8(name.text);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // With a null name the policy compares no host name; for an IP literal the match is made at the
  // end of this function instead. Otherwise the pointer borrows from `wide_name`, which has to
  // live until the policy call returns.
  ssl.pwszServerName = name.is_ip ? nullptr : const_cast<wchar_t*>(wide_name.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value says whether the policy could be applied at all. The verdict itself is in
  // status.dwError, so both have to be looked at.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return std::unexpected("the server's certificate could not be checked: " + last_error_text());
  }
  if (status.dwError != 0) {
    // These two codes mean that the chain ends at an unknown root or cannot be completed, the
    // cases for which the hint is appended. The casts are needed because the constants are signed
    // HRESULTs and dwError is unsigned.
    const bool foreign_root = status.dwError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
                              status.dwError == static_cast<DWORD>(CERT_E_CHAINING);
    return std::unexpected("the server's certificate was refused: " + security_status_text(status.dwError) +
                           (foreign_root ? std::string(k_inspected_hint) : std::string()));
  }

  const DWORD trust_errors = chain.get()->TrustStatus.dwErrorStatus;
  // A bit set of defects: a single bit refuses the certificate, while the two root bits only
  // decide whether the hint is added.
  if (trust_errors != 0) {
    const bool foreign_root = (trust_errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
    return std::unexpected("the server's certificate is not trusted: " + trust_status_text(trust_errors) +
                           (foreign_root ? std::string(k_inspected_hint) : std::string()));
  }
  // The test for zero elements also protects the `cElement - 1` below, which would wrap around on
  // an unsigned 0.
  if (chain.get()->cChain != 1 || chain.get()->rgpChain[0]->cElement == 0) {
    return std::unexpected("the server's certificate is not trusted: no simple chain");
  }
  const CERT_SIMPLE_CHAIN& simple = *chain.get()->rgpChain[0];
  // Elements run from the server's certificate at 0 to the root end. In a chain of 3, element 2
  // has to be an anchor.
  if (!is_anchor(simple.rgpElement[simple.cElement - 1]->pCertContext)) {
    return std::unexpected("the server's certificate is not trusted: its chain ends outside the trust anchors" +
                           std::string(k_inspected_hint));
  }
  for (DWORD i = 0; i < simple.cElement; ++i) {
    // A null time means now; the result is -1 before the validity period, 1 after it and 0 within.
    // The loop includes the anchor, so an expired anchor refuses the chain too.
    if (CertVerifyTimeValidity(nullptr, simple.rgpElement[i]->pCertContext->pCertInfo) != 0) {
      return std::unexpected(
          "the server's certificate is not trusted: expired or not yet valid (certificate " +
          std::to_string(i) + " of its chain)");
    }
  }

  if (name.is_ip) {
    const CERT_INFO& info = *server_cert->pCertInfo;
    const PCERT_EXTENSION alt_names =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    // Without the extension an IP literal is refused: there is no fallback to the subject's common
    // name.
    if (alt_names == nullptr ||
        !alt_names_hold_ip({alt_names->Value.pbData, alt_names->Value.cbData}, address)) {
      return std::unexpected("the server's certificate is not issued for " + name.text);
    }
  }
  return {};
}

bool alt_names_hold_ip(std::span<const std::uint8_t> encoded_extension,
                       std::span<const std::uint8_t> address) {
  UniqueLocal decoded;
  DWORD size = 0;
  // The ALLOC flag makes CryptoAPI allocate the result with LocalAlloc, hence the LocalFree owner.
  // The entries point into that same block, so `decoded` must outlive the loop. An extension that
  // cannot be decoded counts as no match.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, encoded_extension.data(),
                           static_cast<DWORD>(encoded_extension.size()), CRYPT_DECODE_ALLOC_FLAG,
                           nullptr, decoded.put(), &size)) {
    return false;
  }
  const auto& names = *static_cast<const CERT_ALT_NAME_INFO*>(decoded.get());
  for (DWORD i = 0; i < names.cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names.rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
    const std::span<const std::uint8_t> bytes(entry.IPAddress.pbData, entry.IPAddress.cbData);
    // The empty test keeps an entry without bytes from matching an empty address. Lengths count as
    // well: a 4-byte address never equals a 16-byte entry.
    if (!address.empty() && std::ranges::equal(bytes, address)) return true;
  }
  return false;
}

}  // namespace vn_sys
