// The Windows TLS client's own parts: texts for status codes, the IP
// address match that CryptoAPI's policy does not do under Wine, and whether
// the system resumes sessions at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sys/cert_check_win32.h"
#include "sys/security_status_win32.h"
#include "sys/tls_testing.h"

namespace vn_sys {

// Windows resumes sessions per credentials handle and target name. Wine's
// SChannel (8.0) resumes none: the test site's servers see a full handshake
// on every connection, with one credentials handle per server as with one
// for the whole process, and Wine does not answer SECPKG_ATTR_SESSION_INFO.
std::string testing::why_sessions_may_not_resume() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    return "Wine's SChannel resumes no TLS session (every connection is a full handshake)";
  }
  return {};
}

namespace {

TEST(TlsWin32, NamesSecurityStatusCodes) {
  const struct {
    std::uint32_t code;
    std::string text;
  } cases[] = {
      {static_cast<std::uint32_t>(SEC_E_UNTRUSTED_ROOT), "SEC_E_UNTRUSTED_ROOT (0x80090325)"},
      {static_cast<std::uint32_t>(SEC_E_ILLEGAL_MESSAGE), "SEC_E_ILLEGAL_MESSAGE (0x80090326)"},
      {static_cast<std::uint32_t>(SEC_I_RENEGOTIATE), "SEC_I_RENEGOTIATE (0x00090321)"},
      {static_cast<std::uint32_t>(CERT_E_EXPIRED), "CERT_E_EXPIRED (0x800B0101)"},
      {static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH), "CERT_E_CN_NO_MATCH (0x800B010F)"},
      {static_cast<std::uint32_t>(CRYPT_E_ASN1_BADTAG), "CRYPT_E_ASN1_BADTAG (0x8009310B)"},
  };
  for (const auto& c : cases) EXPECT_EQ(security_status_text(c.code), c.text);
  // A code without a name still shows its number.
  EXPECT_TRUE(security_status_text(0x8009FFF0u).ends_with(" (0x8009FFF0)"));
}

TEST(TlsWin32, NamesTrustProblems) {
  EXPECT_EQ(trust_status_text(CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_PARTIAL_CHAIN | 0x40000000),
            "expired or not yet valid (CERT_TRUST_IS_NOT_TIME_VALID), "
            "no chain to a trusted root (CERT_TRUST_IS_PARTIAL_CHAIN), 0x40000000");
}

// A subjectAltName value in DER: a SEQUENCE of GeneralNames, each with its
// context tag (0x82 dNSName, 0x87 iPAddress) and short contents.
std::vector<std::uint8_t> alt_names(const std::vector<std::pair<std::uint8_t, std::string>>& names) {
  std::vector<std::uint8_t> body;
  for (const auto& [tag, contents] : names) {
    body.push_back(tag);
    body.push_back(static_cast<std::uint8_t>(contents.size()));
    body.insert(body.end(), contents.begin(), contents.end());
  }
  std::vector<std::uint8_t> der = {0x30, static_cast<std::uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

TEST(TlsWin32, MatchesIpAddressEntries) {
  const std::string v4("\x7f\x00\x00\x01", 4);
  const std::string v4_other("\x7f\x00\x00\x02", 4);
  const std::string v6_loopback = std::string(15, '\0') + '\x01';
  const std::string v4_mapped = std::string(10, '\0') + "\xff\xff" + v4;
  const struct {
    std::vector<std::uint8_t> extension;
    std::string address;
    bool holds;
  } cases[] = {
      {alt_names({{0x82, "localhost"}, {0x87, v4}}), v4, true},
      {alt_names({{0x87, v4_other}, {0x87, v4}}), v4, true},
      {alt_names({{0x87, v4}}), v4_other, false},
      {alt_names({{0x87, v6_loopback}}), v6_loopback, true},
      {alt_names({{0x87, v4}}), v4_mapped, false},
      // A name that reads like the address is no address entry.
      {alt_names({{0x82, "127.0.0.1"}}), v4, false},
      {alt_names({{0x87, v4}}), "", false},
      {{0x30, 0x05, 0x87}, v4, false},  // cut short
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> address(c.address.begin(), c.address.end());
    EXPECT_EQ(alt_names_hold_ip(c.extension, address), c.holds) << ::testing::PrintToString(c.extension);
  }
}

}  // namespace
}  // namespace vn_sys
