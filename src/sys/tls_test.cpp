#include "sys/tls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sys/tls_testing.h"
#include "testsite.h"

namespace vn_sys {
namespace {

using testing::greeting_site;
using testing::kGreeting;
using testing::talk;
using Kind = IoResult::Kind;

bool is_modern(const std::string& protocol) {
  return protocol == "TLSv1.2" || protocol == "TLSv1.3";
}

// By name and by either address literal; the IPv6 one is checked against the
// certificate's IP entries. Each hears the greeting, then the server's close
// notification ends the stream.
TEST(Tls, TalksToAGoodServerByNameOrAddress) {
  const struct {
    const char* host;
    TlsServerName name;
  } cases[] = {
      {"127.0.0.1", {"localhost", false}},
      {"127.0.0.1", {"127.0.0.1", true}},
      {"::1", {"::1", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.text);
    const vn_test::SiteOptions options{.tls = "good", .host = c.host};
    const auto site = greeting_site(options);
    const auto outcome = talk(site, options, c.name);
    EXPECT_EQ(outcome.last.kind, Kind::Ended) << outcome.last.text;
    EXPECT_EQ(outcome.received, kGreeting);
    EXPECT_TRUE(is_modern(outcome.protocol)) << outcome.protocol;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target(), "/hello");
  }
}

// TLS 1.2 everywhere. TLS 1.3 where this client offers it (not every system
// does): a server that offers both then settles on 1.3, and a server that
// speaks only 1.3 works; without it, that server is refused.
TEST(Tls, SpeaksTls12AndTls13WhereTheSystemOffersIt) {
  const vn_test::SiteOptions both{.tls = "good"};
  const auto open_site = greeting_site(both);
  const auto open = talk(open_site, both, {"localhost", false});
  ASSERT_EQ(open.last.kind, Kind::Ended) << open.last.text;
  ASSERT_TRUE(is_modern(open.protocol)) << open.protocol;

  const vn_test::SiteOptions only12{.tls = "good", .tls_max = "TLSv1.2"};
  const auto site12 = greeting_site(only12);
  const auto with12 = talk(site12, only12, {"localhost", false});
  EXPECT_EQ(with12.last.kind, Kind::Ended) << with12.last.text;
  EXPECT_EQ(with12.received, kGreeting);
  EXPECT_EQ(with12.protocol, "TLSv1.2");

  const vn_test::SiteOptions only13{.tls = "good", .tls_min = "TLSv1.3"};
  const auto site13 = greeting_site(only13);
  const auto with13 = talk(site13, only13, {"localhost", false});
  if (open.protocol == "TLSv1.3") {
    EXPECT_EQ(with13.last.kind, Kind::Ended) << with13.last.text;
    EXPECT_EQ(with13.received, kGreeting);
    EXPECT_EQ(with13.protocol, "TLSv1.3");
  } else {
    EXPECT_EQ(with13.last.kind, Kind::TlsFailure) << with13.last.text;
  }
}

// Every refusal is a TLS failure that says why (never the look of a closed
// stream), and the request never reaches the server.
TEST(Tls, RefusesServersItCannotTrustOrThatSpeakOnlyOldProtocols) {
  for (const auto& refusal : testing::refusals()) {
    SCOPED_TRACE(refusal.why);
    const auto site = greeting_site(refusal.site);
    const auto outcome = talk(site, refusal.site, refusal.name);
    EXPECT_EQ(outcome.last.kind, Kind::TlsFailure) << outcome.last.text;
    EXPECT_FALSE(outcome.last.text.empty());
    EXPECT_EQ(outcome.received, "");
    EXPECT_TRUE(site.requests().empty());
  }
}

// A reset is not a proper end: the bytes before it arrive, and then the
// stream must not look finished.
TEST(Tls, ResetMidStreamIsNotAnEnd) {
  const vn_test::SiteOptions options{.tls = "good"};
  auto site = vn_test::TestSite::start(options);
  site.route("/hello", vn_test::Reply().send("part of an answer").sleep_ms(50).abort());
  const auto outcome = talk(site, options, {"localhost", false});
  EXPECT_EQ(outcome.received, "part of an answer");
  EXPECT_TRUE(outcome.last.kind == Kind::CutShort || outcome.last.kind == Kind::Failed)
      << static_cast<int>(outcome.last.kind) << " " << outcome.last.text;
}

// Only the close notification ends the stream: an empty record of data
// (which TLS allows) before it is no end, and a FIN without it is a cut.
// Empty records are made by the test server for TLS 1.2 only.
TEST(Tls, OnlyTheCloseNotificationEndsTheStream) {
  const vn_test::SiteOptions tls12{.tls = "good", .tls_max = "TLSv1.2"};
  const vn_test::SiteOptions newest{.tls = "good"};
  const struct {
    const char* why;
    vn_test::SiteOptions options;
    vn_test::Reply reply;
    std::string received;
    Kind last;
  } cases[] = {
      {"empty record between data", tls12,
       vn_test::Reply().send("part one").empty_record().sleep_ms(50).send(", part two"),
       "part one, part two", Kind::Ended},
      {"empty record alone, later the end", tls12,
       vn_test::Reply().send("part one").sleep_ms(50).empty_record().sleep_ms(50),
       "part one", Kind::Ended},
      {"empty record right before the end", tls12, vn_test::Reply().send("part one").empty_record(),
       "part one", Kind::Ended},
      {"FIN without the close notification", tls12, vn_test::Reply().send("part one").fin(),
       "part one", Kind::CutShort},
      {"FIN without the close notification, newest protocol", newest,
       vn_test::Reply().send("part one").sleep_ms(50).fin(), "part one", Kind::CutShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto site = vn_test::TestSite::start(c.options);
    site.route("/hello", c.reply);
    const auto outcome = talk(site, c.options, {"localhost", false});
    EXPECT_EQ(outcome.received, c.received);
    EXPECT_EQ(outcome.last.kind, c.last) << static_cast<int>(outcome.last.kind) << " " << outcome.last.text;
  }
}

TEST(Tls, ConfigRefusesAnAnchorThatIsNoCertificate) {
  const std::vector<std::uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x07, 0x00};
  const DerCertificate anchors[] = {garbage};
  const auto config = TlsConfig::make(anchors);
  ASSERT_FALSE(config);
  EXPECT_FALSE(config.error().empty());
}

}  // namespace
}  // namespace vn_sys
