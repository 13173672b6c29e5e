/*
 * Tests IP literals, name look-ups and TCP sockets against the system's own resolver and small
 * servers on the loopback address. Most socket tests start a server, get a non-blocking Socket
 * from connect_to, send with write_all and collect the answer with read_all. Those two helpers
 * sleep briefly when the socket would block and give up after ten seconds, so a stuck connection
 * fails a test instead of hanging it. The look-up test changes a delay shared by the whole process
 * and has to put it back.
 */
#include "sys/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "testsite.h"

namespace vn_sys {
namespace {

using namespace std::chrono_literals;

// The span only borrows the characters, so the text must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Failures are noted with EXPECT and give an empty Socket, because ASSERT cannot be used in a
// function that returns a value. Callers that depend on the connection check valid().
Socket connect_to(std::string_view host, std::uint16_t port) {
  auto addresses = resolve(host, port);
  EXPECT_TRUE(addresses && !addresses->empty());
  if (!addresses || addresses->empty()) return {};
  auto socket = Socket::connect(addresses->front(), 5s);
  EXPECT_TRUE(socket) << (socket ? "" : socket.error().error.text());
  if (!socket) return {};
  EXPECT_TRUE(socket->set_non_blocking());
  // The moved-from Socket is left with the invalid handle, so its destructor does not close the
  // connection.
  return std::move(*socket);
}

// Writes all of `text` on a non-blocking socket.
void write_all(Socket& socket, std::string_view text) {
  auto bytes = as_bytes(text);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
    const IoResult result = socket.write(bytes);
    if (result.kind == IoResult::Kind::Moved) {
      // A write may take only part of the bytes: if 20 of 34 went out, the next round offers the
      // last 14.
      bytes = bytes.subspan(result.count);
    } else {
      // ASSERT leaves only this helper; the calling test goes on.
      ASSERT_EQ(result.kind, IoResult::Kind::WouldBlock) << result.text;
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(bytes.empty());
}

struct ReadAll {
  std::string data;
  IoResult last;  // the first result that was neither bytes nor a wait
};

// Bytes are joined in order until a result is neither bytes nor a wait, such as Ended or Failed,
// which is then left in last for the test to check.
ReadAll read_all(Socket& socket) {
  ReadAll all;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::uint8_t buffer[7];  // small, so that reads come in several pieces
  while (std::chrono::steady_clock::now() < deadline) {
    // A 17-byte status line needs at least three reads here, of 7, 7 and 3 bytes at best.
    all.last = socket.read(buffer);
    if (all.last.kind == IoResult::Kind::Moved) {
      all.data.append(reinterpret_cast<const char*>(buffer), all.last.count);
    } else if (all.last.kind == IoResult::Kind::WouldBlock) {
      std::this_thread::sleep_for(1ms);
    } else {
      return all;
    }
  }
  // Here last is still Moved or WouldBlock, so a caller that expects Ended or Failed reports that
  // too.
  ADD_FAILURE() << "the server never ended";
  return all;
}

// An empty vector means that the text is no literal. Brackets belong to the form with a port and
// are refused here, as are a part above 255, a short IPv4 form and a trailing space.
TEST(SocketTest, ParsesIpLiteralsOnly) {
  const struct {
    const char* text;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"192.0.2.255", {192, 0, 2, 255}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8::a:1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
      {"[::1]", {}},
      {"256.0.0.1", {}},
      {"1.2.3", {}},
      {"localhost", {}},
      {"", {}},
      {"127.0.0.1 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ip_literal(c.text), c.bytes) << c.text;
}

// A literal is turned into an address without asking the resolver, so exactly one must come back.
// Only IPv6 gets brackets, which keep its colons apart from the one before the port.
TEST(SocketTest, ResolvesLiteralsAsTheyAreAndShowsAddresses) {
  const struct {
    const char* host;
    const char* text;
    bool ipv6;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7:443", false},
      {"2001:db8::1", "[2001:db8::1]:443", true},
      {"::1", "[::1]:443", true},
  };
  for (const auto& c : cases) {
    auto addresses = resolve(c.host, 443);
    ASSERT_TRUE(addresses) << c.host << ": " << addresses.error().error.text();
    ASSERT_EQ(addresses->size(), 1u) << c.host;
    EXPECT_EQ((*addresses)[0].text(), c.text);
    EXPECT_EQ((*addresses)[0].is_ipv6(), c.ipv6) << c.host;
    EXPECT_EQ((*addresses)[0].port(), 443) << c.host;
  }
}

// Whether localhost gives IPv4, IPv6 or both depends on the machine, so each address is checked
// against both forms instead of a fixed list.
TEST(SocketTest, ResolvesLocalhostThroughTheResolver) {
  auto addresses = resolve("localhost", 8080);
  ASSERT_TRUE(addresses) << addresses.error().error.text();
  ASSERT_FALSE(addresses->empty());
  for (const SocketAddress& address : *addresses) {
    EXPECT_TRUE(address.text() == "127.0.0.1:8080" || address.text() == "[::1]:8080")
        << address.text();
  }
}

TEST(SocketTest, NameThatDoesNotResolveGivesTheResolversText) {
  // The top-level name "invalid" is reserved and never resolves. The second name needs its length,
  // 9 + 1 + 8 = 18: without it the view would end at the NUL and hold plain "localhost", which
  // does resolve.
  for (const std::string_view name : {std::string_view("nothing.invalid"),
                                      std::string_view("localhost\0.invalid", 18)}) {
    auto addresses = resolve(name, 80);
    ASSERT_FALSE(addresses) << name;
    EXPECT_EQ(addresses.error().kind, ResolveError::Kind::Failed);
    EXPECT_FALSE(addresses.error().error.message().empty());
    EXPECT_NE(addresses.error().error.message(), "Unknown error");
  }
}

// A resolver slower than the caller's limits: the call returns at the
// deadline or soon after Cancel, not when the resolver answers; the real
// resolver with a deadline already past or Cancel already set does not
// start waiting at all; without limits the slow answer is waited for.
TEST(SocketTest, ALookUpEndsAtTheDeadlineOrAtCancel) {
  using Kind = ResolveError::Kind;
  // The destructor clears the delay even when an ASSERT leaves the test early; otherwise later
  // look-ups in this process would be slowed as well.
  struct DelayGuard {
    explicit DelayGuard(std::chrono::milliseconds delay) { set_resolve_delay_for_testing(delay); }
    ~DelayGuard() { set_resolve_delay_for_testing(0ms); }
  };
  const struct {
    const char* why;
    std::chrono::milliseconds delay;
    // A negative value gives a deadline that has passed before the call.
    std::optional<std::chrono::milliseconds> deadline_in;  // from the call's start
    // Zero sets the flag before the call; a larger value has a second thread set it during the
    // call.
    std::optional<std::chrono::milliseconds> cancel_after;
    std::optional<Kind> outcome;  // none: the addresses
  } cases[] = {
      {"slow, deadline", 3000ms, 200ms, std::nullopt, Kind::TimedOut},
      {"slow, cancel", 3000ms, std::nullopt, 100ms, Kind::Cancelled},
      {"slow, cancel before the deadline", 3000ms, 5000ms, 100ms, Kind::Cancelled},
      {"deadline past", 0ms, -1ms, std::nullopt, Kind::TimedOut},
      {"cancel set", 0ms, std::nullopt, 0ms, Kind::Cancelled},
      {"slow, no limits", 300ms, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const DelayGuard delay(c.delay);
    // An empty optional is unequal to 0ms and also compares less than it, so rows without a Cancel
    // neither set the flag nor start the thread below.
    std::atomic<bool> cancel{c.cancel_after == 0ms};
    ResolveLimits limits;
    // Taken before the canceller starts, so that the deadline and the measured time count from the
    // same moment.
    const auto start = std::chrono::steady_clock::now();
    if (c.deadline_in) limits.deadline = start + *c.deadline_in;
    if (c.cancel_after) limits.cancel = &cancel;
    // Declared after cancel, so it is destroyed first: its destructor joins the thread while the
    // flag still exists.
    std::jthread canceller;
    if (c.cancel_after > 0ms) {
      canceller = std::jthread([&] {
        std::this_thread::sleep_for(*c.cancel_after);
        cancel.store(true);
      });
    }
    const auto addresses = resolve("localhost", 80, limits);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.outcome) {
      ASSERT_FALSE(addresses);
      EXPECT_EQ(addresses.error().kind, *c.outcome);
      // Half of the 3000ms delay: a call that waited for the slow answer could not pass, while the
      // limits of 100ms and 200ms have plenty of slack.
      EXPECT_LT(took, 1500ms);
    } else {
      ASSERT_TRUE(addresses) << addresses.error().error.text();
      EXPECT_FALSE(addresses->empty());
      // The result is held back for 300ms after the look-up itself, so a correct wait cannot be
      // shorter.
      EXPECT_GE(took, 300ms);
    }
  }
}

TEST(SocketTest, ClosedPortRefusesWithASystemText) {
  std::uint16_t port = 0;
  {
    // The server lives only in this block and its port number is copied out, so the connect below
    // finds nobody listening.
    vn_test::TestSite site = vn_test::TestSite::start();
    port = site.port();
  }
  ASSERT_NE(port, 0);
  auto addresses = resolve("127.0.0.1", port);
  ASSERT_TRUE(addresses);
  const auto started = std::chrono::steady_clock::now();
  auto socket = Socket::connect(addresses->front(), 5s);
  ASSERT_FALSE(socket);
  EXPECT_FALSE(socket.error().timed_out);
  // Well under the 5s time-out, so the error must be the system's refusal and not the clock
  // running out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_NE(socket.error().error.code(), 0u);
  EXPECT_NE(socket.error().error.message(), "Unknown error") << socket.error().error.text();
}

TEST(SocketTest, ConnectToASilentPortTimesOut) {
  vn_test::SilentPort silent = vn_test::SilentPort::start();
  ASSERT_NE(silent.port(), 0);
  auto addresses = resolve("127.0.0.1", silent.port());
  ASSERT_TRUE(addresses);
  const auto started = std::chrono::steady_clock::now();
  auto socket = Socket::connect(addresses->front(), 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(socket);
  EXPECT_TRUE(socket.error().timed_out) << socket.error().error.text();
  // The lower bound shows that the time-out was really waited for, with 50ms of slack for coarse
  // timers; an immediate refusal would fail here.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

// Each family: what is written arrives, what the server sends is read, and
// its close is Ended.
TEST(SocketTest, WritesAndReadsUntilTheServerCloses) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    vn_test::TestSite site = vn_test::TestSite::start({.host = host});
    // The pause splits the body, so read_all has to get past a wait in the middle and still join
    // both halves. The reply states no length: only the server's close marks its end.
    site.route("/hello", vn_test::Reply().send("HTTP/1.0 200 OK\r\n\r\nhello, ").sleep_ms(20).send("world"));
    Socket socket = connect_to(host, site.port());
    ASSERT_TRUE(socket.valid());
    const std::string request = "GET /hello HTTP/1.1\r\nHost: test\r\n\r\n";
    write_all(socket, request);
    const ReadAll all = read_all(socket);
    EXPECT_EQ(all.data, "HTTP/1.0 200 OK\r\n\r\nhello, world") << host;
    EXPECT_EQ(all.last.kind, IoResult::Kind::Ended) << host << ": " << all.last.text;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u) << host;
    // The server must have seen the request byte for byte, with its closing blank line.
    EXPECT_EQ(requests[0].head, request);
  }
}

TEST(SocketTest, ResetByTheServerFailsWithASystemText) {
  vn_test::TestSite site = vn_test::TestSite::start();
  // The pause lets the client read the status line first, since a reset can throw away bytes that
  // were received but not yet read.
  site.route("/", vn_test::Reply().send("HTTP/1.1 200 OK\r\n").sleep_ms(50).abort());
  Socket socket = connect_to("127.0.0.1", site.port());
  write_all(socket, "GET / HTTP/1.1\r\n\r\n");
  const ReadAll all = read_all(socket);
  EXPECT_EQ(all.data, "HTTP/1.1 200 OK\r\n");
  // A reset is never the clean end that a FIN is (Wine's recv gives 0 for
  // both; the socket tells them apart).
  EXPECT_EQ(all.last.kind, IoResult::Kind::Failed) << all.last.text;
  // This tail appears only when the error carries a system code, so the text must come from the
  // system.
  EXPECT_NE(all.last.text.find(" (os error "), std::string::npos) << all.last.text;
  const std::string more = "more";
  // The reset ended both directions, so a write has to fail too and not report bytes as moved.
  const IoResult write = socket.write(as_bytes(more));
  EXPECT_EQ(write.kind, IoResult::Kind::Failed);
  EXPECT_NE(write.text.find(" (os error "), std::string::npos) << write.text;
}

TEST(SocketTest, IdleNonBlockingSocketWouldBlock) {
  vn_test::TestSite site = vn_test::TestSite::start();
  Socket socket = connect_to("127.0.0.1", site.port());
  ASSERT_TRUE(socket.valid());
  std::uint8_t buffer[16];
  // The server has been sent no request and so has nothing to answer. On a blocking socket this
  // read would hang, so it also shows that connect_to's switch to non-blocking took effect.
  EXPECT_EQ(socket.read(buffer).kind, IoResult::Kind::WouldBlock);
}

}  // namespace
}  // namespace vn_sys
