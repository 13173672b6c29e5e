#include "update/http/kept_connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/http/download.h"
#include "update/http/exchange.h"
#include "update/http/http_testing.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;
using testing::quick_options;

const std::atomic<bool> k_never{false};

WebAddress address_of(const std::string& text) { return parse_address(text).value(); }

std::string answer(std::string_view head_lines, std::string_view body) {
  return "HTTP/1.1 200 OK\r\n" + std::string(head_lines) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// Only an answer read to its end, from a server that allows another
// request, leaves its connection to be kept.
TEST(KeptConnection, OnlyAWholeAnswerThatAllowsMoreIsKept) {
  const struct {
    std::string name;
    std::string reply;
    bool kept;
  } cases[] = {
      {"HTTP/1.1 with a length", answer("", "hello"), true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true},
      {"Connection: close", answer("Connection: Keep-Alive, Close\r\n", "hello"), false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false},
      {"until the server closes", "HTTP/1.1 200 OK\r\n\r\nhello", false},
  };
  for (const auto& c : cases) {
    TestSite site = TestSite::start();
    // The server keeps the connection open after the answer unless the
    // answer's end is its close.
    Reply reply = Reply().send(c.reply);
    if (c.name != "until the server closes") reply.hang();
    site.route("/a", reply);
    vn_sys::testing::TempFolder folder;
    KeptConnection kept;
    const auto got =
        download_to_file(site.url("/a"), folder.path() / "a.part", 5, nullptr, nullptr, k_never, quick_options(), &kept);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(kept.take(address_of(site.url("/b"))).has_value(), c.kept) << c.name;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Connection").has_value(), false) << c.name;
  }
}

// A kept connection goes only to its own server.
TEST(KeptConnection, IsTakenOnlyForItsOwnServer) {
  TestSite site = TestSite::start();
  site.route("/a", Reply().send(answer("", "hello")).hang());
  vn_sys::testing::TempFolder folder;
  KeptConnection kept;
  ASSERT_TRUE(download_to_file(site.url("/a"), folder.path() / "a.part", 5, nullptr, nullptr, k_never,
                               quick_options(), &kept));
  EXPECT_FALSE(kept.take(address_of("http://localhost:" + std::to_string(site.port()) + "/a")));
  // Taking it for another server let it go.
  EXPECT_FALSE(kept.take(address_of(site.url("/a"))));
}

// The server closes a kept connection, before the next request or just
// as it leaves: the request goes again over a new connection, with no try
// lost and nothing logged.
TEST(KeptConnection, AConnectionTheServerClosedIsReplacedWithoutATry) {
  const struct {
    std::string name;
    int close_after_ms;  // after the first answer
    std::chrono::milliseconds pause;  // before the second request
  } cases[] = {
      {"closed while idle", 0, 300ms},
      {"closed as the request leaves", 300, 0ms},
  };
  for (const auto& c : cases) {
    TestSite site = TestSite::start();
    Reply reply = Reply().send(answer("", "hello"));
    if (c.close_after_ms > 0) reply.sleep_ms(c.close_after_ms);
    site.route("/a", reply.fin());
    site.serve("/b", "world");
    vn_sys::testing::TempFolder folder;
    KeptConnection kept;
    const log::Capture log;
    ASSERT_TRUE(download_to_file(site.url("/a"), folder.path() / "a.part", 5, nullptr, nullptr, k_never,
                                 quick_options(), &kept));
    std::this_thread::sleep_for(c.pause);
    const auto second = download_to_file(site.url("/b"), folder.path() / "b.part", 5, nullptr, nullptr,
                                         k_never, quick_options(), &kept);
    ASSERT_TRUE(second) << c.name << ": " << second.error().text();
    EXPECT_EQ(vn_sys::read_file(folder.path() / "b.part").value(), "world");
    EXPECT_TRUE(log.lines().empty()) << c.name;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[1].target(), "/b");
  }
}

// An answer begun on a kept connection is the request's own: a cut is
// reported, not hidden by another request.
TEST(KeptConnection, AnAnswerCutOnAKeptConnectionIsAnError) {
  TestSite site = TestSite::start();
  // One connection answers /a and then begins /b's answer and breaks off:
  // the test server reads one request per connection, so /b's answer is
  // sent blind after /a's.
  site.route("/a", Reply().send(answer("", "hello")).sleep_ms(200).send("HTTP/1.1 200 OK\r\nContent-Le").fin());
  site.serve("/b", "world");
  vn_sys::testing::TempFolder folder;
  KeptConnection kept;
  ASSERT_TRUE(download_to_file(site.url("/a"), folder.path() / "a.part", 5, nullptr, nullptr, k_never,
                               quick_options(), &kept));
  const auto second = download_to_file(site.url("/b"), folder.path() / "b.part", 5, nullptr, nullptr, k_never,
                                       quick_options(), &kept);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), HttpError::Kind::LineCut) << second.error().text();
  EXPECT_EQ(site.requests().size(), 1u);
}

}  // namespace
}  // namespace vn_update
