#include "sys/tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    // Only a chain that leads to no trust anchor hints at an inspecting proxy.
    const bool foreign = std::string_view(refusal.why) == "unknown-ca" || std::string_view(refusal.why) == "self-signed";
    EXPECT_EQ(outcome.last.text.find(k_inspected_hint) != std::string::npos, foreign) << outcome.last.text;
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

// Whether this client speaks TLS 1.3 (not every system does).
bool speaks_tls13() {
  static const bool speaks = [] {
    const vn_test::SiteOptions both{.tls = "good"};
    const auto site = greeting_site(both);
    return talk(site, both, {"localhost", false}).protocol == "TLSv1.3";
  }();
  return speaks;
}

// A server that speaks only `protocol`.
vn_test::SiteOptions good_site_of(const char* protocol) {
  return {.tls = "good", .tls_min = protocol, .tls_max = protocol};
}

// Whether the server resumed a session for each request, oldest first.
std::vector<bool> resumed_by_server(const vn_test::TestSite& site) {
  std::vector<bool> resumed;
  for (const auto& request : site.requests()) resumed.push_back(request.resumed);
  return resumed;
}

// A second and a third connection to a server resume the session of the one
// before (with TLS 1.3 that is the ticket the server sent after the last
// handshake), and the client says so exactly when the server does.
TEST(Tls, ResumesTheSessionOfTheSameServer) {
  for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
    SCOPED_TRACE(protocol);
    if (std::string_view(protocol) == "TLSv1.3" && !speaks_tls13()) continue;
    const auto config = testing::fresh_test_config();
    const vn_test::SiteOptions options = good_site_of(protocol);
    const auto site = greeting_site(options);
    std::vector<bool> resumed_by_client;
    for (int round = 0; round < 3; ++round) {
      const auto outcome = talk(config, site, options, {"localhost", false});
      EXPECT_EQ(outcome.last.kind, Kind::Ended) << outcome.last.text;
      EXPECT_EQ(outcome.received, kGreeting);
      EXPECT_EQ(outcome.protocol, protocol);
      resumed_by_client.push_back(outcome.resumed);
    }
    const std::vector<bool> resumed = resumed_by_server(site);
    EXPECT_EQ(resumed_by_client, resumed);
    if (resumed == std::vector<bool>{false, false, false}) {
      if (const std::string why = testing::why_sessions_may_not_resume(); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true}));
  }
}

// The test site's servers with the same certificate share their session
// keys, so each of them would resume a session made with another: a session
// is offered to the name and port it was made with only.
TEST(Tls, OffersASessionToItsOwnNameAndPortOnly) {
  const auto config = testing::fresh_test_config();
  const vn_test::SiteOptions options{.tls = "good"};
  const auto first = greeting_site(options);
  const auto second = greeting_site(options);
  ASSERT_NE(first.port(), second.port());
  const TlsServerName localhost{"localhost", false};
  const TlsServerName address{"127.0.0.1", true};

  EXPECT_EQ(talk(config, first, options, localhost).last.kind, Kind::Ended);
  const auto other_port = talk(config, second, options, localhost);
  const auto other_name = talk(config, first, options, address);
  for (const auto* outcome : {&other_port, &other_name}) {
    EXPECT_EQ(outcome->last.kind, Kind::Ended) << outcome->last.text;
    EXPECT_EQ(outcome->received, kGreeting);
    EXPECT_FALSE(outcome->resumed);
  }
  // The session of the first name and port is still there for them.
  const auto again = talk(config, first, options, localhost);
  EXPECT_EQ(again.last.kind, Kind::Ended) << again.last.text;
  if (testing::why_sessions_may_not_resume().empty()) EXPECT_TRUE(again.resumed);
  EXPECT_EQ(resumed_by_server(first), (std::vector<bool>{false, false, again.resumed}));
  EXPECT_EQ(resumed_by_server(second), std::vector<bool>{false});
}

// After a good session, the same port serving a certificate that must be
// refused (a server that cannot resume the session, which the client offers
// again) is refused as without it. The failure drops the session: the good
// server back on that port, which could resume it, goes through a full
// handshake, and the connection after that resumes again.
TEST(Tls, AKeptSessionLetsNoRefusedCertificateThrough) {
  for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
    if (std::string_view(protocol) == "TLSv1.3" && !speaks_tls13()) continue;
    for (const char* refused : {"wrong-name", "unknown-ca"}) {
      SCOPED_TRACE(std::string(protocol) + ", " + refused);
      const auto config = testing::fresh_test_config();
      const TlsServerName localhost{"localhost", false};
      vn_test::SiteOptions options = good_site_of(protocol);
      std::optional<vn_test::TestSite> site = greeting_site(options);
      options.port = site->port();
      ASSERT_NE(options.port, 0);
      EXPECT_EQ(talk(config, *site, options, localhost).last.kind, Kind::Ended);
      const bool system_resumes = talk(config, *site, options, localhost).resumed;
      if (testing::why_sessions_may_not_resume().empty()) EXPECT_TRUE(system_resumes);

      site.reset();
      vn_test::SiteOptions bad = options;
      bad.tls = refused;
      site = greeting_site(bad);
      ASSERT_EQ(site->port(), options.port);
      const auto outcome = talk(config, *site, bad, localhost);
      EXPECT_EQ(outcome.last.kind, Kind::TlsFailure) << outcome.last.text;
      EXPECT_EQ(outcome.received, "");
      EXPECT_TRUE(site->requests().empty());

      site.reset();
      site = greeting_site(options);
      ASSERT_EQ(site->port(), options.port);
      const auto full = talk(config, *site, options, localhost);
      EXPECT_EQ(full.last.kind, Kind::Ended) << full.last.text;
      EXPECT_FALSE(full.resumed);
      const auto next = talk(config, *site, options, localhost);
      EXPECT_EQ(next.last.kind, Kind::Ended) << next.last.text;
      EXPECT_EQ(resumed_by_server(*site), (std::vector<bool>{false, system_resumes}));
    }
  }
}

// Connections on several threads at once (as the download pool opens them)
// take the session that one configuration keeps, and keep theirs; each of
// them is a good connection, and each resumes where the system resumes.
TEST(Tls, ConnectionsOnManyThreadsShareTheSessions) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2;
  for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
    SCOPED_TRACE(protocol);
    if (std::string_view(protocol) == "TLSv1.3" && !speaks_tls13()) continue;
    const auto config = testing::fresh_test_config();
    const vn_test::SiteOptions options = good_site_of(protocol);
    const auto site = greeting_site(options);
    EXPECT_EQ(talk(config, site, options, {"localhost", false}).last.kind, Kind::Ended);
    std::vector<testing::TlsTalk> outcomes(kThreads * kEach);
    {
      std::vector<std::jthread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
          for (int round = 0; round < kEach; ++round) {
            outcomes[thread * kEach + round] = talk(config, site, options, {"localhost", false});
          }
        });
      }
    }
    int resumed = 0;
    for (const testing::TlsTalk& outcome : outcomes) {
      EXPECT_EQ(outcome.last.kind, Kind::Ended) << outcome.last.text;
      EXPECT_EQ(outcome.received, kGreeting);
      resumed += outcome.resumed ? 1 : 0;
    }
    const std::vector<bool> by_server = resumed_by_server(site);
    ASSERT_EQ(by_server.size(), std::size_t{kThreads * kEach + 1});
    EXPECT_EQ(std::count(by_server.begin(), by_server.end(), true), resumed);
    if (testing::why_sessions_may_not_resume().empty()) EXPECT_EQ(resumed, kThreads * kEach);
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
