// The test site answers as the tests that stand on it expect.
#include "testsite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sys/file_testing.h"
#include "sys/socket.h"

namespace vn_test {
namespace {

using namespace std::chrono_literals;

// The whole answer to a GET of `target` with the extra header lines, read
// until the server ends the connection.
std::string fetch(std::uint16_t port, std::string_view target, std::string_view extra = "") {
  auto addresses = vn_sys::resolve("127.0.0.1", port);
  // Failures come back as text, not as a gtest failure: they match none of the expected answers,
  // so the caller's comparison fails and can show the reason.
  if (!addresses) return "resolve failed";
  auto socket = vn_sys::Socket::connect(addresses->front(), 5s);
  // Non-blocking, so that the loop below gets back to its deadline even when the server stalls in
  // the middle of an answer.
  if (!socket || !socket->set_non_blocking()) return "connect failed";
  // "Connection: close" asks the server to end the connection after its answer. The loop relies on
  // that to find the end, since it never reads Content-Length.
  const std::string request =
      "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
      std::string(extra) + "\r\n";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buffer[4096];
    // `bytes` is the part of the request still to be sent: the loop writes until it is empty, and
    // only then reads.
    const vn_sys::IoResult result = bytes.empty() ? socket->read(buffer) : socket->write(bytes);
    if (result.kind == vn_sys::IoResult::Kind::Moved) {
      if (bytes.empty()) {
        answer.append(reinterpret_cast<const char*>(buffer), result.count);
      } else {
        // A write may take only part of the request; the rest goes out on the next turns.
        bytes = bytes.subspan(result.count);
      }
    } else if (result.kind == vn_sys::IoResult::Kind::WouldBlock) {
      std::this_thread::sleep_for(1ms);
    } else {
      // The end of the connection and an error both land here, and what arrived before is kept. So
      // /trickle, which ends in a reset, still gives its head and "abc".
      return answer;
    }
  }
  // The suffix keeps a stalled answer from passing as a complete one, even if all its bytes came.
  return answer + "(timed out)";
}

// Built from iterators, so the zero bytes of the generated pattern stay in the string.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(TestSiteTest, AnswersEachPathAsTold) {
  TestSite site = TestSite::start();
  site.serve("/ten", std::string_view("0123456789"));
  site.serve("/whole", std::string_view("abc"), {.ranges = false, .headers = {"X-Test: 1"}});
  // Longer than the pattern's 251 bytes, so that the range from 290 must start with the value 290
  // % 251 = 39.
  site.serve_generated("/gen", 300);
  site.route("/raw", Reply().send("HTTP/1.1 302 Found\r\nLocation: /ten\r\n\r\n").sleep_ms(10));
  site.route("/trickle", Reply().send("HTTP/1.0 200 OK\r\n\r\n").trickle("abc", 5).abort());
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const struct {
    const char* target;
    const char* extra;
    std::string answer;
  } cases[] = {
      {"/ten", "", ok + "10\r\nContent-Type: application/octet-stream\r\n"
                        "Connection: close\r\n\r\n0123456789"},
      {"/ten?q=1", "Range: bytes=7-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\nContent-Type: "
       "application/octet-stream\r\nConnection: close\r\nContent-Range: bytes 7-9/10\r\n\r\n789"},
      {"/ten", "Range: bytes=10-\r\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"/whole", "Range: bytes=1-\r\n", ok + "3\r\nContent-Type: application/octet-stream\r\n"
                                             "Connection: close\r\nX-Test: 1\r\n\r\nabc"},
      {"/gen", "Range: bytes=290-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Type: "
       "application/octet-stream\r\nConnection: close\r\nContent-Range: bytes 290-299/300\r\n\r\n" +
           text_of(generated_bytes(290, 10))},
      {"/raw", "", "HTTP/1.1 302 Found\r\nLocation: /ten\r\n\r\n"},
      {"/trickle", "", "HTTP/1.0 200 OK\r\n\r\nabc"},
      {"/nothing", "", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                       "not found\n"},
  };
  // One request after the other, so the site's list has the order of the cases; the indexes below
  // count on it.
  for (const auto& c : cases) EXPECT_EQ(fetch(site.port(), c.target, c.extra), c.answer) << c.target;

  const std::vector<ReceivedRequest> requests = site.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[1].target(), "/ten?q=1");
  EXPECT_EQ(requests[1].header("range"), "bytes=7-");
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  // The first case adds no header lines, so its head is exactly what fetch builds.
  EXPECT_EQ(requests[0].head, "GET /ten HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// A server can start again on the port of one just stopped, whose
// connections may still be closing; plain http records no resumption.
TEST(TestSiteTest, StartsAgainOnThePortOfAStoppedServer) {
  // Declared outside the block, because the first server must be destroyed, and so stopped, before
  // the second asks for its port.
  std::uint16_t port = 0;
  {
    TestSite first = TestSite::start();
    first.serve("/a", std::string_view("first"));
    port = first.port();
    // A port of 0 means the start failed, and passed on it would ask for any free port.
    ASSERT_NE(port, 0);
    EXPECT_TRUE(fetch(port, "/a").ends_with("\r\n\r\nfirst"));
  }
  TestSite second = TestSite::start({.port = port});
  ASSERT_EQ(second.port(), port);
  second.serve("/a", std::string_view("second"));
  EXPECT_TRUE(fetch(port, "/a").ends_with("\r\n\r\nsecond"));
  const auto requests = second.requests();
  // The new server's list starts empty: the request to the first one is not in it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].resumed);
}

TEST(TestSiteTest, GeneratedPatternRepeatsEvery251Bytes) {
  const auto bytes = generated_bytes(500, 3);
  // 500 = 251 + 249, so the bytes are 249 and 250, and position 502 = 2 * 251 starts the pattern
  // again at 0.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{249, 250, 0}));
}

TEST(TestSiteTest, NginxServesAFolderWithRanges) {
  vn_sys::testing::TempFolder folder;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before nginx is asked for it.
  std::ofstream(folder.path() / "a.bin", std::ios::binary) << "hello, world";
  Nginx nginx = Nginx::start(folder.path());
  ASSERT_NE(nginx.port(), 0);
  const std::string answer = fetch(nginx.port(), "/a.bin", "Range: bytes=7-\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer;
  EXPECT_NE(answer.find("\r\nContent-Range: bytes 7-11/12\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nworld")) << answer;
  EXPECT_TRUE(fetch(nginx.port(), "/b.bin").starts_with("HTTP/1.1 404 ")) << answer;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The line is never faster than the line it stands for, so its times hold
// from below to the millisecond; from above they leave room for a busy
// machine.
TEST(TestSiteTest, LineDelaysEachWayAndSharesOneRate) {
  // Twice the delay_ms of 10 given to the line below.
  constexpr double kRoundTrip = 0.020;
  constexpr double kRate = 3'000'000;
  constexpr std::size_t kSize = 300'000;
  constexpr double kSlack = 0.25;
  TestSite site = TestSite::start();
  site.serve_generated("/small", 1000);
  site.serve_generated("/big", kSize);
  Line line = Line::start(site.port(), {.delay_ms = 10, .rate_bytes_per_s = static_cast<std::uint64_t>(kRate)});
  ASSERT_NE(line.port(), 0);

  // The handshake's round trip, then the request's.
  auto start = std::chrono::steady_clock::now();
  const std::string small = fetch(line.port(), "/small");
  const double small_time = seconds_since(start);
  EXPECT_TRUE(small.ends_with(text_of(generated_bytes(0, 1000)))) << small.size();
  // The bound is 2 * 20 ms less 1 ms, so 39 ms. The 1000 bytes would add only about 0.3 ms at this
  // rate and are left out.
  EXPECT_GE(small_time, 2 * kRoundTrip - 0.001);
  EXPECT_LT(small_time, 2 * kRoundTrip + kSlack);

  // The rate caps one answer...
  start = std::chrono::steady_clock::now();
  const std::string big = fetch(line.port(), "/big");
  const double big_time = seconds_since(start);
  EXPECT_TRUE(big.ends_with(text_of(generated_bytes(0, kSize)))) << big.size();
  // 300,000 bytes at 3,000,000 a second take 100 ms; with two round trips of 20 ms that makes at
  // least 139 ms.
  EXPECT_GE(big_time, kSize / kRate + 2 * kRoundTrip - 0.001);
  EXPECT_LT(big_time, kSize / kRate + 2 * kRoundTrip + kSlack);

  // ... and two at once share it.
  std::string answers[2];
  start = std::chrono::steady_clock::now();
  {
    // The jthread joins at the end of the block, so the time covers the slower fetch and
    // answers[1] is complete before it is read. Each thread writes its own element, so no lock is
    // needed.
    std::jthread other([&] { answers[1] = fetch(line.port(), "/big"); });
    answers[0] = fetch(line.port(), "/big");
  }
  const double both_time = seconds_since(start);
  for (const std::string& answer : answers) EXPECT_EQ(answer.size(), big.size());
  // Together 600,000 bytes take 200 ms, so at least 239 ms in all. With the full rate for each
  // connection both could be done after about 140 ms and would fail here.
  EXPECT_GE(both_time, 2 * kSize / kRate + 2 * kRoundTrip - 0.001);
  EXPECT_LT(both_time, 2 * kSize / kRate + 2 * kRoundTrip + kSlack);
}

TEST(TestSiteTest, GivesTheTestAuthoritysCertificate) {
  const std::vector<std::uint8_t> der = test_ca_der();
  // An ASSERT, because the next line reads the first byte, which an empty result does not have.
  ASSERT_GT(der.size(), 100u);
  EXPECT_EQ(der[0], 0x30);  // a DER SEQUENCE
}

}  // namespace
}  // namespace vn_test
