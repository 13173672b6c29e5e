#include "update/http/trust_anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace vn_update {
namespace {

// A root's subject holds its common name as plain text in the DER.
bool has_root_named(std::string_view common_name) {
  return std::ranges::any_of(builtin_trust_anchors(), [&](vn_sys::DerCertificate der) {
    const std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
    return bytes.find(common_name) != std::string_view::npos;
  });
}

TEST(TrustAnchors, HoldTheWidelyUsedRoots) {
  for (const char* name :
       {"ISRG Root X2", "DigiCert Global Root G3", "DigiCert TLS RSA4096 Root G5",
        "GlobalSign Root R46", "Amazon Root CA 3", "GTS Root R4",
        "Sectigo Public Server Authentication Root R46",
        "USERTrust ECC Certification Authority"}) {
    EXPECT_TRUE(has_root_named(name)) << name;
  }
}

TEST(TrustAnchors, AreWholeCertificates) {
  ASSERT_GT(builtin_trust_anchors().size(), 100u);
  for (vn_sys::DerCertificate der : builtin_trust_anchors()) {
    // A DER SEQUENCE with a two-byte length that covers exactly the rest.
    ASSERT_GE(der.size(), 4u);
    EXPECT_EQ(der[0], 0x30);
    EXPECT_EQ(der[1], 0x82);
    EXPECT_EQ(std::size_t{der[2]} * 256 + der[3] + 4, der.size());
  }
}

TEST(TrustAnchors, MakeATlsConfiguration) {
  const auto config = vn_sys::TlsConfig::make(builtin_trust_anchors());
  EXPECT_TRUE(config) << (config ? "" : config.error());
}

}  // namespace
}  // namespace vn_update
