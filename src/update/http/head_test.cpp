/*
 * Feeds read_head with scripted pieces and flattens the result into one string, so a table can
 * expect either a head or an error's text. The tests cover what the parser forgives and refuses,
 * lines split between arrivals, the size limit to the byte, and a stream that ends while
 * cancelled.
 */
#include "update/http/head.h"

#include <gtest/gtest.h>

#include "update/http/connection_testing.h"

namespace vn_update {
namespace {

using testing::ReadStep;
using testing::scripted_connection;

// The head read from these pieces: "{status} name=value|name=value", or the
// error's text.
std::string head_outcome(std::vector<ReadStep> pieces, bool cancelled = false) {
  const std::atomic<bool> cancel{cancelled};
  auto [stream, connection] = scripted_connection(std::move(pieces), cancel);
  const auto head = read_head(connection, cancel);
  if (!head) return head.error().text();
  std::string out = std::to_string(head->status);
  for (std::size_t i = 0; i < head->headers.size(); ++i) {
    out += (i == 0 ? " " : "|") + head->headers[i].name + "=" + head->headers[i].value;
  }
  return out;
}

// Bare LF line ends, tabs and runs of white space are accepted, and only the first colon splits a
// header, so "a: b" survives as a value. " HTTP/1.1" fails for its missing number, not for the
// leading space; "2O0" holds a letter O.
TEST(ReadHead, StatusLineAndHeaders) {
  const struct {
    std::string answer;
    std::string outcome;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200 content-length=5"},
      {"\r\n\n\r\nHTTP/1.0 404 Not Found\r\n\r\n", "404"},
      {"HTTP/1.1\t+206\tPartial\nno colon here\n  X-Thing  :  a: b \nx-thing:\n\n", "206 x-thing=a: b|x-thing="},
      {"HTTP/1.9 301\r\nLocation: /x\r\nLocation: /y\r\n\r\n", "301 location=/x|location=/y"},
      {"HTTP/1.1 200 OK\r\nName: caf\xC3\xA9 \xFF!\r\n\r\n", "200 name=caf\xC3\xA9 \xEF\xBF\xBD!"},
      {"HTTP/1.1 65535\r\n\r\n", "65535"},
      {"HTTP/2 200\r\n\r\n", "the server did not answer in HTTP"},
      {"http/1.1 200\r\n\r\n", "the server did not answer in HTTP"},
      {" HTTP/1.1\r\n\r\n", "the answer has no status"},
      {"HTTP/1.1 65536\r\n\r\n", "the answer has no status"},
      {"HTTP/1.1 -1\r\n\r\n", "the answer has no status"},
      {"HTTP/1.1 2O0\r\n\r\n", "the answer has no status"},
      {"", "the line was cut: the server closed without an answer"},
      {"\r\n\r\n", "the line was cut: the server closed without an answer"},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", "the line was cut: the answer was cut in its head"},
      {"HTTP/1.1 200 OK\r\nA: b", "the line was cut: the answer was cut in its head"},
  };
  for (const auto& c : cases) EXPECT_EQ(head_outcome({c.answer}), c.outcome) << c.answer;
}

// The breaks fall inside words, between CR and LF, and within the final empty line, with a wait in
// between; none of them may change the outcome.
TEST(ReadHead, LinesMayArriveInPieces) {
  EXPECT_EQ(head_outcome({"HT", "TP/1.1 2", testing::would_block(), "00 OK\r", "\nA:", "1\r\n\r", "\n"}),
            "200 a=1");
}

TEST(ReadHead, HoldsAtMost16384BytesCountingEveryLineEnd) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string end = "\r\n";
  // The filler is what the limit leaves after the fixed parts: 16384 - 17 - 2 - 5 = 16360 bytes of
  // header value.
  const std::size_t filler = k_head_limit - status.size() - end.size() - std::string("X: \r\n").size();
  const std::string exact = status + "X: " + std::string(filler, 'a') + "\r\n" + end;
  ASSERT_EQ(exact.size(), 16384u);
  // Six characters are enough to show success; the rest is the long value.
  EXPECT_EQ(head_outcome({exact}).substr(0, 6), "200 x=");
  EXPECT_EQ(head_outcome({exact.substr(0, 5000), exact.substr(5000)}).substr(0, 6), "200 x=");
  // One more filler byte makes the head 16385 bytes long.
  const std::string over = status + "X: " + std::string(filler + 1, 'a') + "\r\n" + end;
  EXPECT_EQ(head_outcome({over}), "the answer's head is too big");
  // Blank lines before the status line count too.
  EXPECT_EQ(head_outcome({"\n" + exact}), "the answer's head is too big");
}

// The stream ends after a whole status line. Without the flag this would be reported as an answer
// cut in its head.
TEST(ReadHead, ClosingWhileCancelledIsCancelled) {
  EXPECT_EQ(head_outcome({"HTTP/1.1 200 OK\r\n"}, true), "cancelled");
}

}  // namespace
}  // namespace vn_update
