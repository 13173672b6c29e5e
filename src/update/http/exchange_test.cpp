/*
 * Runs exchange() against real sockets: scripted test sites, nginx, a port that stays silent and
 * addresses that lead nowhere. Each test sets up its server, makes one or more exchanges and
 * compares the outcome as text, so that answers and errors fit the same tables; where it matters,
 * the site's list of received requests proves what was or was not sent. The timing tests check a
 * lower bound, which shows that the limit was waited for, and a generous upper bound, which shows
 * that nothing slower ended the exchange. Servers live as long as their local variables, so they
 * must outlast the exchanges that use them.
 */
#include "update/http/exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sys/file_testing.h"
#include "sys/socket.h"
#include "testsite.h"
#include "update/http/http_testing.h"
#include "update/http/body.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;

// A text that does not parse marks the test as failed but does not stop it; the empty address lets
// the caller go on without reading a missing value.
WebAddress address_of(const std::string& text) {
  auto address = parse_address(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(WebAddress{});
}

FetchOptions quick_options() { return testing::quick_options(5s); }

// Failures become part of the returned text, so one comparison covers both content and errors: a
// body that breaks off after "hel" gives "hel|" and the error's text, which no expected body
// matches.
std::string read_whole_body(Response& response, const std::atomic<bool>& cancel) {
  const auto framing = body_framing(response.headers);
  if (!framing) return framing.error().text();
  BodyReader reader(*framing);
  std::string body;
  // Much smaller than the large bodies read here, so those take many reads: 300,000 bytes need at
  // least 3,000.
  std::uint8_t buffer[100];
  for (;;) {
    const auto count = read_body(reader, response.connection, buffer, cancel);
    if (!count) return body + "|" + count.error().text();
    // A count of zero is the end of the body, not a pause, so this is the loop's only exit without
    // an error.
    if (*count == 0) return body;
    body.append(reinterpret_cast<const char*>(buffer), *count);
  }
}

// The error's text, or "status {n}" for an answer.
std::string outcome(const std::expected<Response, HttpError>& result) {
  return result ? "status " + std::to_string(result->status) : result.error().text();
}

// The zero length makes the answer complete without a body. The location goes in untouched, so a
// test can pass relative, padded or forbidden ones.
std::string redirect_to(std::string_view location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) + "\r\nContent-Length: 0\r\n\r\n";
}

// The whole request head is compared, which pins the order of the lines: the fixed headers first,
// then the extra ones in the caller's order. The range starts at byte 6 of "hello world", so
// "world" is what comes back, with status 206.
TEST(Exchange, SendsExactlyTheRequestAndHandsOverTheBody) {
  TestSite site = TestSite::start();
  site.serve("/dir/file", "hello world");
  const std::atomic<bool> cancel{false};
  const ExtraHeader extra[] = {{"Range", "bytes=6-"}, {"X-Second", "two"}};
  auto response = exchange(address_of(site.url("/dir/file?q=1")), extra, quick_options(), std::nullopt, cancel);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(read_whole_body(*response, cancel), "world");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "GET /dir/file?q=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(site.port()) + "\r\n"
            "User-Agent: Varnel/1.0.14\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: close\r\n"
            "Range: bytes=6-\r\n"
            "X-Second: two\r\n"
            "\r\n");
}

// Three moves are the most that may be followed, so this chain is the longest that succeeds: /r1,
// /d/r2, /d/r3 and then the answer from /r4, four requests in all. It also covers three forms of
// location: an absolute path, a relative one with a query, and a full address with spaces around
// it.
TEST(Exchange, FollowsThreeRedirectsAndLogsEach) {
  TestSite site = TestSite::start();
  site.route("/r1", Reply().send(redirect_to("/d/r2")));
  site.route("/d/r2", Reply().send(redirect_to("r3?x=1")));  // relative: /d/r3
  site.route("/d/r3", Reply().send(redirect_to(" " + site.url("/r4") + " ")));
  site.serve("/r4", "arrived");
  const std::atomic<bool> cancel{false};
  const log::Capture log;
  auto response = exchange(address_of(site.url("/r1?secret=1#f")), {}, quick_options(), std::nullopt, cancel);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(address_text(response->address), site.url("/r4"));
  EXPECT_EQ(read_whole_body(*response, cancel), "arrived");
  const std::string base = site.url("");
  // The log lines carry neither the query nor the fragment: "secret=1" is missing from the first
  // and "x=1" from the later ones, although the request for /d/r3 did send its query.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO " + base + "/r1 moved to " + base + "/d/r2",
                             "INFO " + base + "/d/r2 moved to " + base + "/d/r3",
                             "INFO " + base + "/d/r3 moved to " + base + "/r4",
                         }));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target(), "/d/r3?x=1");
}

TEST(Exchange, RefusesRedirectsItMayNotFollow) {
  TestSite site = TestSite::start();
  for (const std::string_view hop : {"/m1", "/m2", "/m3", "/m4"}) {
    // Raises the last digit by one, so /m1 leads to /m2 and so on; /m4 points to /m5, which has no
    // route because it must never be asked for.
    site.route(hop, Reply().send(redirect_to(std::string(hop.substr(0, 2)) + char(hop[2] + 1))));
  }
  site.route("/nowhere", Reply().send("HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n"));
  site.route("/bad", Reply().send(redirect_to("https://me@127.0.0.1/x")));
  site.route("/far", Reply().send(redirect_to("http://192.0.2.1/x")));
  site.route("/missing", Reply().send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  const std::atomic<bool> cancel{false};
  const struct {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"/m1", "moved more than 3 times"},
      {"/nowhere", "moved, but not said where"},
      {"/bad", "an address may not name a user: https://me@127.0.0.1/x"},
      {"/far", "plain http only on this PC"},
      {"/missing", "status 404"},  // statuses are the caller's to judge
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(exchange(address_of(site.url(c.path)), {}, quick_options(), std::nullopt, cancel)), c.outcome);
  }
  // The /m chain takes four requests, the fourth answer being the redirect too many. The other
  // four cases take one each, which shows that a refused target is not contacted.
  EXPECT_EQ(site.requests().size(), 4u + 4u);
}

// Both sites share a host and differ only in port, which is enough to make them different servers.
TEST(Exchange, SameServerRefusesTheFirstHopAway) {
  TestSite first = TestSite::start();
  TestSite other = TestSite::start();
  first.route("/x", Reply().send(redirect_to(other.url("/y"))));
  other.route("/y", Reply().send(redirect_to(first.url("/z"))));
  first.serve("/z", "back");
  const std::atomic<bool> cancel{false};
  FetchOptions options = quick_options();
  options.same_server = true;
  EXPECT_EQ(outcome(exchange(address_of(first.url("/x")), {}, options, std::nullopt, cancel)),
            "moved to another server (http://127.0.0.1:" + std::to_string(other.port()) + ")");
  // The refusal must come before anything is sent, so the other site has seen no request.
  EXPECT_TRUE(other.requests().empty());
  // With the option off the same chain goes to the other site and back, and ends with the 200 from
  // /z.
  options.same_server = false;
  EXPECT_EQ(outcome(exchange(address_of(first.url("/x")), {}, options, std::nullopt, cancel)), "status 200");
}

// Options whose TLS trusts the test site's authority only.
FetchOptions test_tls_options() { return testing::quick_tls_options(5s); }

// The good certificate must work with the default TLS version, with 1.2 as the highest and over
// IPv6. Each bad one fails for a reason of its own.
TEST(Exchange, HttpsChecksTheServersCertificate) {
  const struct {
    vn_test::SiteOptions site;
    std::string outcome;  // "TLS: " stands for any text that begins so
  } cases[] = {
      {{.tls = "good"}, "status 200"},
      {{.tls = "good", .tls_max = "TLSv1.2"}, "status 200"},
      {{.tls = "good", .host = "::1"}, "status 200"},
      {{.tls = "self-signed"}, "TLS: "},
      {{.tls = "expired"}, "TLS: "},
      {{.tls = "wrong-name"}, "TLS: "},
      {{.tls = "unknown-ca"}, "TLS: "},
  };
  const FetchOptions options = test_tls_options();
  const std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    TestSite site = TestSite::start(c.site);
    site.serve("/", "ok");
    const std::string url = site.url("/");
    const std::string got = outcome(exchange(address_of(url), {}, options, std::nullopt, cancel));
    // Only the beginning is compared, because the wording after "TLS: " is not fixed here.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << url << " " << c.site.tls << ": " << got;
  }
}

// The next https connection to a server resumes the TLS session of the one
// before; a server on another port of the same host gets none of it.
TEST(Exchange, HttpsResumesTheSessionOfAServerMetBefore) {
  FetchOptions options = test_tls_options();
  // A configuration of its own, so that the first connection has no earlier session to resume, as
  // the check on request 0 expects.
  options.tls_config = vn_sys::testing::fresh_test_config();
  const std::atomic<bool> cancel{false};
  TestSite site = TestSite::start({.tls = "good"});
  TestSite other = TestSite::start({.tls = "good"});
  // The order matters: the second visit to the first site is the one that may resume, and the
  // other site comes last, when a session for the same host already exists that it must not be
  // given.
  for (TestSite* each : {&site, &site, &other}) {
    each->serve("/", "ok");
    EXPECT_EQ(outcome(exchange(address_of(each->url("/")), {}, options, std::nullopt, cancel)),
              "status 200");
  }
  ASSERT_EQ(site.requests().size(), 2u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(site.requests()[0].resumed);
  EXPECT_FALSE(other.requests()[0].resumed);
  // Skips only when there is a known reason and the session was in fact not resumed. Without a
  // reason, a missing resumption fails the check below.
  if (const std::string why = vn_sys::testing::why_sessions_may_not_resume();
      !why.empty() && !site.requests()[1].resumed) {
    GTEST_SKIP() << why;
  }
  EXPECT_TRUE(site.requests()[1].resumed);
}

// nginx as a real peer: a whole file, a range of it and a missing one, over
// plain http and over https with the test authority.
TEST(Exchange, FetchesFromNginx) {
  vn_sys::testing::TempFolder folder;
  const std::vector<std::uint8_t> content = vn_test::generated_bytes(0, 300'000);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before nginx is asked for it.
  std::ofstream(folder.path() / "big.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  const std::string whole(content.begin(), content.end());
  const FetchOptions options = test_tls_options();
  const std::atomic<bool> cancel{false};
  for (const bool tls : {false, true}) {
    vn_test::Nginx nginx = vn_test::Nginx::start(folder.path(), {.tls = tls});
    ASSERT_NE(nginx.port(), 0);
    auto response = exchange(address_of(nginx.url("/big.bin")), {}, options, std::nullopt, cancel);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 300,000-byte strings on a
    // mismatch.
    EXPECT_TRUE(read_whole_body(*response, cancel) == whole) << nginx.url();

    // An open range from byte 299,990 of 300,000 leaves the last ten bytes.
    const ExtraHeader range[] = {{"Range", "bytes=299990-"}};
    auto part = exchange(address_of(nginx.url("/big.bin")), range, options, std::nullopt, cancel);
    ASSERT_TRUE(part) << part.error().text();
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(read_whole_body(*part, cancel), whole.substr(299'990)) << nginx.url();

    EXPECT_EQ(outcome(exchange(address_of(nginx.url("/none.bin")), {}, options, std::nullopt, cancel)),
              "status 404");
  }
}

// The target has the same host and port, so the scheme alone is the reason for the refusal. The
// single request shows that it came before a second hop.
TEST(Exchange, HttpsMayNotMoveToPlainHttp) {
  TestSite site = TestSite::start({.tls = "good"});
  site.route("/", Reply().send(redirect_to("http://127.0.0.1:" + std::to_string(site.port()) + "/")));
  const FetchOptions options = test_tls_options();
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(outcome(exchange(address_of(site.url("/")), {}, options, std::nullopt, cancel)),
            "moved from https to plain http");
  EXPECT_EQ(site.requests().size(), 1u);
}

struct Timed {
  std::string outcome;
  Clock::duration took;
};

// The default start is read anew at each call. A test whose deadline is counted from a fixed
// moment passes that moment in, so that both measure from the same point.
Timed timed_exchange(const std::string& url, const FetchOptions& options, Deadline deadline,
                     const std::atomic<bool>& cancel, Clock::time_point start = Clock::now()) {
  auto result = exchange(address_of(url), {}, options, deadline, cancel);
  return {outcome(result), Clock::now() - start};
}

// The site takes the request and sends nothing, so the stall limit alone can end this: there is no
// deadline and no cancel.
TEST(Exchange, ASilentServerStalls) {
  TestSite site = TestSite::start();
  site.route("/slow", Reply().hang());
  const std::atomic<bool> cancel{false};
  FetchOptions options = quick_options();
  options.stall_timeout = 300ms;
  const Timed timed = timed_exchange(site.url("/slow"), options, std::nullopt, cancel);
  EXPECT_EQ(timed.outcome, "the server stopped answering");
  EXPECT_GE(timed.took, 300ms);
  EXPECT_LT(timed.took, 3s);
}

TEST(Exchange, ATricklingServerIsCutAtTheTimeLimit) {
  TestSite site = TestSite::start();
  // The header is 508 bytes long, which at 20 ms a byte takes about ten seconds. Each byte ends a
  // silence well before 300 ms, so only the deadline can cut the answer off.
  site.route("/trickle", Reply().send("HTTP/1.1 200 OK\r\n").trickle("X-Slow: " + std::string(500, 'a'), 20));
  const std::atomic<bool> cancel{false};
  FetchOptions options = quick_options();
  options.stall_timeout = 300ms;  // never reached: a byte comes every 20 ms
  // Deadline and measurement share this moment, which makes the 700 ms lower bound below exact.
  const auto start = Clock::now();
  const Timed timed = timed_exchange(site.url("/trickle"), options, start + 700ms, cancel, start);
  EXPECT_EQ(timed.outcome, "the server stopped answering");
  EXPECT_GE(timed.took, 700ms);
  EXPECT_LT(timed.took, 3s);
}

// The status line arrives and the rest never does, so Cancel has to interrupt a wait in the middle
// of the head. It must take effect within half a second of being set.
TEST(Exchange, CancelEndsASlowAnswerSoon) {
  TestSite site = TestSite::start();
  site.route("/slow", Reply().send("HTTP/1.1 200 OK\r\n").hang());
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const Timed timed = timed_exchange(site.url("/slow"), quick_options(), std::nullopt, cancel);
  // Joined before the checks: a std::thread destroyed while still joinable ends the whole program.
  canceller.join();
  EXPECT_EQ(timed.outcome, "cancelled");
  EXPECT_GE(timed.took, 200ms);
  EXPECT_LT(timed.took, 200ms + 500ms);
}

TEST(Exchange, UnreachableServers) {
  std::uint16_t closed_port = 0;
  {
    // The site is started only to obtain a port number. It is gone at the end of the block, so a
    // connection to that port is refused.
    TestSite gone = TestSite::start();
    closed_port = gone.port();
  }
  const std::atomic<bool> cancel{false};
  const std::string closed = timed_exchange("http://127.0.0.1:" + std::to_string(closed_port) + "/",
                                            quick_options(), std::nullopt, cancel)
                                 .outcome;
  const std::string closed_prefix =
      "the server could not be reached: 127.0.0.1:" + std::to_string(closed_port) + ": ";
  EXPECT_EQ(closed.substr(0, closed_prefix.size()), closed_prefix) << closed;
  // The rest of the message is the system's own and differs between systems, so the test asks only
  // that there is some.
  EXPECT_GT(closed.size(), closed_prefix.size());

  // The top-level name .invalid is reserved and never resolves, so this fails in the lookup,
  // before any TLS.
  const std::string unknown =
      timed_exchange("https://no-such-host.invalid/", quick_options(), std::nullopt, cancel).outcome;
  const std::string unknown_prefix = "the server could not be reached: no-such-host.invalid was not found (";
  EXPECT_EQ(unknown.substr(0, unknown_prefix.size()), unknown_prefix) << unknown;
  EXPECT_TRUE(unknown.ends_with(")")) << unknown;
}

TEST(Exchange, ASilentPortTimesOutPerAddressAndThenAtTheDeadline) {
  vn_test::SilentPort silent = vn_test::SilentPort::start();
  const std::atomic<bool> cancel{false};
  FetchOptions options = quick_options();
  // The message gives whole seconds, so a limit of 300 ms appears in it as "0 s".
  options.connect_timeout = 300ms;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const Timed timed = timed_exchange(url, options, std::nullopt, cancel);
  EXPECT_EQ(timed.outcome, "the server could not be reached: 127.0.0.1:" + std::to_string(silent.port()) +
                               " did not answer in 0 s");
  EXPECT_GE(timed.took, 300ms);
  EXPECT_LT(timed.took, 3s);
  // A deadline that has passed stalls before any connect.
  EXPECT_EQ(timed_exchange(url, options, Clock::now(), cancel).outcome, "the server stopped answering");
}

// A resolver slower than the request's limits holds neither its deadline
// nor Cancel: the exchange ends by them, not when the resolver answers.
TEST(Exchange, ASlowResolverEndsAtTheDeadlineOrAtCancel) {
  // Three seconds is longer than the upper bounds of two below, so an exchange that waited for the
  // resolver would fail them.
  vn_sys::set_resolve_delay_for_testing(3s);
  const std::string url = "http://localhost:1/";
  // The first exchange gets a flag that stays false, so its end can come only from the deadline;
  // the second has no deadline, so its end comes from Cancel.
  const std::atomic<bool> calm{false};
  const Timed late = timed_exchange(url, quick_options(), Clock::now() + 300ms, calm);
  std::atomic<bool> cancel{false};
  // A jthread joins when it is destroyed, and it is declared after the flag, so the flag outlives
  // the thread that sets it.
  const std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.store(true);
  });
  const Timed cancelled = timed_exchange(url, quick_options(), std::nullopt, cancel);
  // The delay is taken back before the checks, so that later lookups in this program do not
  // inherit it.
  vn_sys::set_resolve_delay_for_testing(0ms);
  EXPECT_EQ(late.outcome, "the server stopped answering");
  EXPECT_GE(late.took, 300ms);
  EXPECT_LT(late.took, 2s);
  EXPECT_EQ(cancelled.outcome, "cancelled");
  EXPECT_LT(cancelled.took, 2s);
}

// The flag is looked at before each hop, so the outcome is "cancelled" and not that the server
// could not be reached.
TEST(Exchange, CancelledBeforeConnecting) {
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(timed_exchange("http://127.0.0.1:1/", quick_options(), std::nullopt, cancel).outcome, "cancelled");
}

}  // namespace
}  // namespace vn_update
