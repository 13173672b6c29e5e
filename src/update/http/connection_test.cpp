/*
 * Drives a Connection over a scripted stream, so that pauses, interruptions and failures come at
 * chosen places without a server. A test lays out the read steps, sets write results through the
 * stream pointer it gets back, and compares bytes, errors and back-off. The connection owns the
 * stream and keeps a pointer to the cancel flag, so the flag is declared first and the stream
 * pointer is good only while the connection lives. The waiting tests run on the real clock, with
 * upper bounds that leave room for a slow machine.
 */
#include "update/http/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "update/http/connection_testing.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using testing::ReadStep;
using testing::scripted_connection;
using Kind = vn_sys::IoResult::Kind;

// A view without a copy: the text must outlive the span, as string literals do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Connection, FailuresOfTheStreamBecomeHttpErrors) {
  const struct {
    vn_sys::IoResult failure;
    std::string text;
  } cases[] = {
      {vn_sys::IoResult::of(Kind::WouldBlock), "the server stopped answering"},
      {vn_sys::IoResult::of(Kind::TimedOut, "timed out (os error 110)"), "the server stopped answering"},
      {vn_sys::IoResult::of(Kind::TlsFailure, "certificate has expired"), "TLS: certificate has expired"},
      {vn_sys::IoResult::of(Kind::CutShort, "unexpected eof"), "the line was cut: the connection was closed"},
      {vn_sys::IoResult::of(Kind::Failed, "Connection reset by peer (os error 104)"),
       "the line was cut: Connection reset by peer (os error 104)"},
  };
  const std::atomic<bool> calm{false};
  const std::atomic<bool> cancelled{true};
  // Each failure is tried with both flags, because a set flag wins over whatever kind the stream
  // reported.
  for (const auto& c : cases) {
    EXPECT_EQ(transport_error(c.failure, calm).text(), c.text);
    EXPECT_EQ(transport_error(c.failure, cancelled), HttpError::cancelled()) << c.text;
  }
  // Through a read too, with the kinds that carry texts.
  auto [stream, connection] = scripted_connection({vn_sys::IoResult::of(Kind::TlsFailure, "bad record mac")}, calm);
  std::uint8_t buffer[8];
  EXPECT_EQ(connection.read(buffer).error(), HttpError::invalid("TLS: bad record mac"));
}

TEST(Connection, ReadsLinesWithinALimitAcrossPiecesAndPauses) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection(
      {"abcdef\nxy", testing::would_block(), testing::interrupted(), "z\r\n", "tail"}, cancel);
  const std::vector<std::string> expected = {"abc", "def\n", "xyz\r\n", "tail", ""};
  // The limit of 3 cuts "abcdef\n" after "abc", and the next call goes on with "def\n". "xy" then
  // waits in the buffer through the pause and the interruption until "z\r\n" completes it. "tail"
  // comes without a line feed because the stream ended, and the empty string says that it had
  // ended before.
  for (const std::string& line : expected) {
    const auto read = connection.read_line(line == "abc" ? 3 : 100);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, line);
  }
}

TEST(Connection, LargeReadsOnAnEmptyBufferGoStraightToTheStream) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] =
      scripted_connection({std::string(70000, 'a'), "line\n" + std::string(200, 'b')}, cancel);
  std::vector<std::uint8_t> big(70000);
  EXPECT_EQ(connection.read(big).value(), 70000u);
  // The stream was asked for 70000 bytes at once, more than the connection's buffer holds, so the
  // read went around that buffer.
  EXPECT_EQ(stream->read_sizes, std::vector<std::size_t>{70000});
  // A line leaves the rest in the buffer; a large read takes from there first.
  EXPECT_EQ(connection.read_line(100).value(), "line\n");
  // The line took 5 of the 205 buffered bytes. The read hands out the other 200 and returns short
  // instead of asking the stream for more, which is why the sizes below have no third entry.
  EXPECT_EQ(connection.read(big).value(), 200u);
  EXPECT_EQ(stream->read_sizes, (std::vector<std::size_t>{70000, Connection::k_buffer_size}));
  std::uint8_t small[10];
  EXPECT_EQ(connection.read(small).value(), 0u);
}

TEST(Connection, WritesEverythingThroughPartialWritesAndPauses) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({}, cancel);
  stream->writes = {vn_sys::IoResult::moved(3), testing::would_block(), testing::interrupted(),
                    vn_sys::IoResult::moved(1)};
  // The script takes 3 bytes and then 1, and the stream takes the remaining 12 of 16 by itself.
  // Going on from a wrong place after a pause would show as repeated or lost bytes in `written`.
  ASSERT_TRUE(connection.write_all(bytes_of("GET / HTTP/1.1\r\n")));
  EXPECT_EQ(stream->written, "GET / HTTP/1.1\r\n");

  const struct {
    vn_sys::IoResult write;
    std::string text;
  } failures[] = {
      {vn_sys::IoResult::moved(0), "the line was cut: the connection was closed"},
      {vn_sys::IoResult::of(Kind::Failed, "Broken pipe (os error 32)"), "the line was cut: Broken pipe (os error 32)"},
  };
  for (const auto& f : failures) {
    // Zero bytes moved counts as a closed connection; trying again could repeat without end.
    stream->writes = {f.write};
    const auto written = connection.write_all(bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), f.text);
  }
}

TEST(Connection, WaitsBackOffFromOneToSixteenMillisecondsAndStartOverAfterProgress) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({"a"}, cancel);
  EXPECT_EQ(connection.next_back_off(), 1ms);
  // Each value is the back-off left after a wait: the first wait takes up to 1 ms and leaves 2 ms.
  for (const auto next : {2ms, 4ms, 8ms, 16ms, 16ms, 16ms}) {
    ASSERT_TRUE(connection.wait_step());
    EXPECT_EQ(connection.next_back_off(), next);
  }
  std::uint8_t buffer[4];
  EXPECT_EQ(connection.read(buffer).value(), 1u);
  EXPECT_EQ(connection.next_back_off(), 1ms);
}

// How reading on ends, and after how long since `start`.
struct Outcome {
  HttpError error;
  Clock::duration took;
};

// `start` defaults to the moment of the call; a test with a deadline passes the moment its
// deadline was counted from. An ended stream is returned as an error too, so the loop cannot spin
// on reads of 0 bytes.
Outcome read_until_failure(Connection& connection, Clock::time_point start = Clock::now()) {
  std::uint8_t buffer[64];
  for (;;) {
    const auto read = connection.read(buffer);
    if (!read) return {read.error(), Clock::now() - start};
    EXPECT_NE(*read, 0u);
    if (*read == 0) return {HttpError::invalid("ended"), Clock::now() - start};
  }
}

TEST(Connection, SilenceForTheStallTimeOutStalls) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({}, cancel, 60ms, std::nullopt, true);
  // The stream blocks for ever, there is no deadline and the flag stays clear, so only the 60 ms
  // stall time-out can end this.
  const Outcome outcome = read_until_failure(connection);
  EXPECT_EQ(outcome.error, HttpError::stalled());
  EXPECT_GE(outcome.took, 60ms);
  EXPECT_LT(outcome.took, 1s);
}

TEST(Connection, TricklingBytesKeepTheStallAwayButNotTheDeadline) {
  std::vector<ReadStep> trickle;
  // Each byte restarts the 40 ms stall clock. The script has to last beyond the 150 ms deadline,
  // or the reads would finish with "ended" instead.
  for (int i = 0; i < 5000; ++i) {
    trickle.push_back(testing::would_block());
    trickle.push_back("x");
  }
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto [stream, connection] = scripted_connection(trickle, cancel, 40ms, start + 150ms);
  const Outcome outcome = read_until_failure(connection, start);
  EXPECT_EQ(outcome.error, HttpError::stalled());
  // A stall and a passed deadline give the same error, so the time taken is what tells them apart.
  EXPECT_GE(outcome.took, 150ms);
  EXPECT_LT(outcome.took, 2s);
}

TEST(Connection, CancelIsSeenAtTheNextWaitOrRead) {
  std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({"buffered\n"}, cancel, 10s, std::nullopt, true);
  EXPECT_EQ(connection.read_line(4).value(), "buff");
  // Up to the join below only EXPECT checks are used: an ASSERT would return early and destroy a
  // thread that is still joinable, which ends the program.
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
  });
  std::uint8_t buffer[4];
  EXPECT_EQ(connection.read(buffer).value(), 4u);
  EXPECT_EQ(connection.read(buffer).value(), 1u);  // still buffered: no wait yet
  const Outcome outcome = read_until_failure(connection);
  canceller.join();
  EXPECT_EQ(outcome.error, HttpError::cancelled());
  EXPECT_LT(outcome.took, 50ms + 500ms);
  // A set flag refuses reads even of buffered bytes.
  auto [stream2, connection2] = scripted_connection({"abc"}, cancel);
  // The flag is still set from above, yet this line comes through: read_line meets no wait here,
  // and only `read` looks at the flag first.
  EXPECT_EQ(connection2.read_line(1).value(), "a");
  EXPECT_EQ(connection2.read(buffer).error(), HttpError::cancelled());
}

TEST(Connection, APassedDeadlineStallsEvenWhenTheStreamCouldWait) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({}, cancel, 10s, Clock::now(), true);
  // The deadline was the moment of construction, so it has passed by now, while the 10 s stall
  // time-out is far off.
  EXPECT_EQ(connection.wait_step().error(), HttpError::stalled());
}

}  // namespace
}  // namespace vn_update
