// OpenSSL's side of the TLS tests: it always has TLS 1.3, its texts name
// the reason of a refusal, and it resumes the sessions servers take up.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sys/tls.h"
#include "sys/tls_testing.h"
#include "testsite.h"

namespace vn_sys {

// OpenSSL resumes every session a server takes up.
std::string testing::why_sessions_may_not_resume() { return {}; }

namespace {

TEST(TlsPosix, SettlesOnTls13) {
  const vn_test::SiteOptions options{.tls = "good"};
  const auto site = testing::greeting_site(options);
  const auto outcome = testing::talk(site, options, {"localhost", false});
  EXPECT_EQ(outcome.last.kind, IoResult::Kind::Ended) << outcome.last.text;
  EXPECT_EQ(outcome.protocol, "TLSv1.3");
}

TEST(TlsPosix, RefusalsSayWhy) {
  const std::map<std::string, std::string> texts = {
      {"self-signed", "certificate verify failed: self-signed certificate" + std::string(k_inspected_hint)},
      {"expired", "certificate verify failed: certificate has expired"},
      {"wrong-name", "certificate verify failed: hostname mismatch"},
      {"unknown-ca",
       "certificate verify failed: self-signed certificate in certificate chain" + std::string(k_inspected_hint)},
      {"wrong-ip", "certificate verify failed: IP address mismatch"},
      {"TLSv1", "tlsv1 alert protocol version"},
      {"TLSv1.1", "tlsv1 alert protocol version"},
  };
  for (const auto& refusal : testing::refusals()) {
    SCOPED_TRACE(refusal.why);
    const auto site = testing::greeting_site(refusal.site);
    const auto outcome = testing::talk(site, refusal.site, refusal.name);
    ASSERT_TRUE(texts.contains(refusal.why));
    EXPECT_EQ(outcome.last.text, texts.at(refusal.why));
  }
}

}  // namespace
}  // namespace vn_sys
