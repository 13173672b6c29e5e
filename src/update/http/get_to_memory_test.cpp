/*
 * Runs get_to_memory against a local TestSite with scripted replies and compares each result as
 * one string, which holds either the body or the error. The tests cover the request as sent, the
 * size cap, refused statuses and addresses, what may end a body without a length, and the time
 * limit.
 */
#include "update/http/get_to_memory.h"

#include <gtest/gtest.h>

#include "testsite.h"
#include "update/http/http_testing.h"
#include "update/http/address.h"
#include "update/http/connection.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;
using testing::pattern;
using testing::quick_options;
using testing::quick_tls_options;

// The body, or the error's kind number and text.
std::string outcome(const std::expected<std::string, HttpError>& result) {
  // Body and error share one string so that a table can expect either. The leading number tells
  // the kinds apart, as in "3 the server does not have it (404)".
  return result ? *result : std::to_string(static_cast<int>(result.error().kind())) + " " + result.error().text();
}

TEST(GetToMemory, AsksPastAnyCacheAndGivesTheBody) {
  TestSite site = TestSite::start();
  site.serve("/game/manifest.json", "{\"a\":1}");
  EXPECT_EQ(outcome(get_to_memory(site.url("/game/manifest.json"), 100, quick_options())), "{\"a\":1}");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The head is compared as a whole, so an added header, a missing one or a changed order fails
  // here.
  EXPECT_EQ(requests[0].head,
            "GET /game/manifest.json HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(site.port()) + "\r\n"
            "User-Agent: Varnel/1.0.14\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: close\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "\r\n");
}

// The two ways to hit the cap are tested apart. Lengths of 1048576 and 1048577 meet the check made
// before reading, while the replies without a length meet the check on the growing string, where
// the last byte of `cap + 1` is one too many.
TEST(GetToMemory, TheCapExactlyAndOneByteOver) {
  constexpr std::uint64_t cap = 1048576;
  const struct {
    std::string path;
    Reply reply;
    bool fits;  // the body is the pattern of `cap` bytes; else the cap's error
  } cases[] = {
      {"/length-cap", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n").send_generated(0, cap), true},
      // Refused on its Content-Length: were the body read, it would stall.
      {"/length-over", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n").hang(), false},
      {"/close-cap", Reply().send("HTTP/1.1 200 OK\r\n\r\n").send_generated(0, cap), true},
      {"/close-over", Reply().send("HTTP/1.1 200 OK\r\n\r\n").send_generated(0, cap + 1), false},
  };
  TestSite site = TestSite::start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    site.route(c.path, c.reply);
    // The address as the caller wrote it, query and all.
    const std::string url = site.url(c.path + "?q=1");
    const std::string got = outcome(get_to_memory(url, cap, quick_options()));
    if (c.fits) {
      // Comparing inside EXPECT_TRUE keeps a megabyte of body out of a failure message; the size
      // is printed instead.
      EXPECT_TRUE(got == pattern(0, cap)) << got.size() << " bytes";
    } else {
      EXPECT_EQ(got, "4 " + url + " is over 1048576 bytes");
    }
  }
}

// Only 200 yields a body: 204 is a success in HTTP, yet it comes back as a Status error like 500.
// The gzip answer is refused although its two bytes are well under the cap of 100.
TEST(GetToMemory, StatusesAndAddresses) {
  TestSite site = TestSite::start();
  site.route("/empty", Reply().send("HTTP/1.1 204 No Content\r\n\r\n"));
  site.route("/broken", Reply().send("HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n"));
  site.route("/zipped", Reply().send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab"));
  // The expected text is taken from parse_address itself, so the test holds that the parser's
  // message is passed on as kind 4, whatever its wording.
  const std::string bad = "http://example.com/m";
  const struct {
    std::string address;
    std::string outcome;
  } cases[] = {
      {site.url("/none"), "3 the server does not have it (404)"},
      {site.url("/empty"), "2 the server answered 204"},
      {site.url("/broken"), "2 the server answered 500"},
      {site.url("/zipped"), "4 the server changed the file on the way"},
      {bad, "4 " + parse_address(bad).error()},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(get_to_memory(c.address, 100, quick_options())), c.outcome);
}

// An answer without a length ends only by the server's clean end: a FIN on
// plain http, the close notification on https. A reset, or a FIN without
// the close notification, cuts it, and what came is not taken as the whole.
TEST(GetToMemory, AnAnswerWithoutALengthEndsOnlyCleanly) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const std::string part(100, 'm');
  const vn_test::SiteOptions http{};
  const vn_test::SiteOptions https{.tls = "good"};
  // For the empty-record case: a record without bytes must not be taken for the end of the body,
  // so the 100 bytes sent after it still count and the result is 200 bytes long.
  const vn_test::SiteOptions https12{.tls = "good", .tls_max = "TLSv1.2"};
  const struct {
    const char* why;
    vn_test::SiteOptions site;
    Reply reply;
    std::string outcome;  // the body, or the start of the error's outcome
  } cases[] = {
      {"http, FIN", http, Reply().send(head + part), part},
      {"http, reset", http, Reply().send(head + part).sleep_ms(50).abort(), "6 the line was cut: "},
      {"https, close notification", https, Reply().send(head + part), part},
      {"https, reset", https, Reply().send(head + part).sleep_ms(50).abort(), "6 the line was cut: "},
      {"https, FIN without close notification", https, Reply().send(head + part).sleep_ms(50).fin(),
       "6 the line was cut: the connection was closed"},
      {"https, empty record", https12, Reply().send(head + part).empty_record().sleep_ms(50).send(part),
       part + part},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestSite site = TestSite::start(c.site);
    site.route("/m", c.reply);
    const std::string got = outcome(get_to_memory(site.url("/m"), 10000, quick_tls_options()));
    // Kind 6 is LineCut. Only the start is compared, because the expected texts for a reset leave
    // open what follows the colon.
    if (c.outcome.starts_with("6 ")) {
      EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
  }
}

TEST(GetToMemory, ATricklingAnswerEndsAtTheTimeLimit) {
  TestSite site = TestSite::start();
  site.route("/m", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n").trickle(std::string(1000, 'a'), 20));
  FetchOptions options = quick_options();
  // Bytes keep trickling in, so it is this limit and not the two-second stall time-out that has to
  // end the request. It is reported as Stalled, kind 1.
  options.time_limit = 500ms;
  const auto start = Clock::now();
  EXPECT_EQ(outcome(get_to_memory(site.url("/m"), 10000, options)), "1 the server stopped answering");
  // The lower bound shows that the limit was waited out and the request did not fail early; the
  // upper one leaves slack for a slow machine.
  EXPECT_GE(Clock::now() - start, 500ms);
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace vn_update
