/*
 * Checks the choice of framing from headers and the reading of bodies under each framing, over a
 * scripted connection instead of a network. Two helpers turn results into plain strings, so that
 * good outcomes and error texts sit side by side in the tables. The reading helper drives
 * read_body until it gives 0 or fails, and keeps the bytes that came before an error, since
 * callers will already have received them.
 */
#include "update/http/body.h"

#include <gtest/gtest.h>

#include "update/http/connection_testing.h"

namespace vn_update {
namespace {

using testing::ReadStep;
using testing::scripted_connection;
using Kind = vn_sys::IoResult::Kind;

// Gives the framing or the error's text as one string; "?" would show a kind the switch doesn't
// know.
std::string framing_outcome(const std::vector<Header>& headers) {
  const auto framing = body_framing(headers);
  if (!framing) return framing.error().text();
  switch (framing->kind) {
    case BodyFraming::Kind::Length: return "length " + std::to_string(framing->length);
    case BodyFraming::Kind::Chunked: return "chunked";
    case BodyFraming::Kind::UntilClose: return "until close";
  }
  return "?";
}

// The length cases straddle the 64-bit limit: 18446744073709551615 is the largest value that fits,
// and one more must be refused rather than wrap to 0. An unreadable length fails alone, is a
// disagreement after a good one, and is ignored beside chunked.
TEST(BodyFraming, FromTheHeaders) {
  const std::string changed = "the server changed the file on the way";
  const struct {
    std::vector<Header> headers;
    std::string outcome;
  } cases[] = {
      {{}, "until close"},
      {{{"content-length", "5"}}, "length 5"},
      {{{"content-length", "+5"}}, "length 5"},
      {{{"content-length", "0"}}, "length 0"},
      {{{"content-length", "18446744073709551615"}}, "length 18446744073709551615"},
      {{{"content-length", "18446744073709551616"}}, "a Content-Length of \"18446744073709551616\" is no length"},
      {{{"content-length", "1e3"}}, "a Content-Length of \"1e3\" is no length"},
      {{{"content-length", ""}}, "a Content-Length of \"\" is no length"},
      {{{"content-length", "-5"}}, "a Content-Length of \"-5\" is no length"},
      {{{"content-length", "10"}, {"content-length", "10"}}, "length 10"},
      {{{"content-length", "10"}, {"content-length", "11"}}, "two Content-Lengths that disagree"},
      {{{"content-length", "10"}, {"content-length", "x"}}, "two Content-Lengths that disagree"},
      {{{"transfer-encoding", "Chunked"}, {"content-length", "10"}}, "chunked"},
      {{{"transfer-encoding", "chunked"}, {"content-length", "x"}}, "chunked"},
      {{{"transfer-encoding", "IDENTITY"}, {"content-length", "7"}}, "length 7"},
      {{{"transfer-encoding", ""}}, "until close"},
      {{{"transfer-encoding", "gzip, chunked"}}, changed},
      // Every instance of a header counts, not only the first.
      {{{"transfer-encoding", "identity"}, {"transfer-encoding", "gzip"}}, changed},
      {{{"transfer-encoding", "chunked"}, {"transfer-encoding", "gzip"}}, changed},
      {{{"transfer-encoding", "chunked"}, {"transfer-encoding", "chunked"}}, changed},
      {{{"transfer-encoding", "identity"}, {"transfer-encoding", "chunked"}}, "chunked"},
      {{{"content-encoding", "gzip"}, {"content-length", "5"}}, changed},
      {{{"content-encoding", "Identity"}, {"content-length", "5"}}, "length 5"},
      {{{"content-encoding", ""}, {"content-encoding", "gzip"}}, changed},
      {{{"content-encoding", "identity"}, {"content-length", "5"}, {"content-encoding", "gzip"}}, changed},
      {{{"content-encoding", "identity"}, {"content-encoding", "IDENTITY"}}, "until close"},
      {{{"content-encoding", "chunked"}}, changed},
  };
  for (const auto& c : cases) {
    // The first header's value names the failing case; the case without headers has none to print.
    EXPECT_EQ(framing_outcome(c.headers), c.outcome) << (c.headers.empty() ? "" : c.headers[0].value);
  }
}

// What a body reader gives from these pieces with buffers of `buffer_size`:
// the bytes, then "|" and the error's text, if any. With `cancelled` the
// flag is seen as set when the server closes, as if the user had cancelled
// while the connection's last read was under way.
std::string body_outcome(BodyFraming framing, std::vector<ReadStep> pieces, std::size_t buffer_size = 7,
                         bool cancelled = false) {
  // The connection gets a flag that is never set, and only read_body sees the other one. With one
  // shared flag Connection::read would refuse at once, and no bytes would arrive before the
  // cancelling.
  const std::atomic<bool> calm{false};
  const std::atomic<bool> cancel{cancelled};
  auto [stream, connection] = scripted_connection(std::move(pieces), calm);
  BodyReader reader(framing);
  std::string body;
  std::vector<std::uint8_t> buffer(buffer_size);
  for (;;) {
    const auto count = read_body(reader, connection, buffer, cancel);
    // Bytes already read stay in front of the bar, as in "hel|cancelled".
    if (!count) return body + "|" + count.error().text();
    if (*count == 0) break;
    // An expectation doesn't stop the test, but it reports a count that would carry the append
    // below past the buffer.
    EXPECT_LE(*count, buffer_size);
    body.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  // Asks once more after the end: `done` must hold, and value() would throw if the reader failed
  // instead.
  EXPECT_EQ(read_body(reader, connection, buffer, cancel).value(), 0u);
  return body;
}

constexpr BodyFraming k_chunked{BodyFraming::Kind::Chunked, 0};
constexpr BodyFraming k_until_close{BodyFraming::Kind::UntilClose, 0};
constexpr BodyFraming length(std::uint64_t count) { return {BodyFraming::Kind::Length, count}; }

// The body may end inside a piece: of "lo and more" only two bytes are due after "hel". A clean
// close with bytes missing gets the reader's own text with the count, while a cut reported by the
// stream keeps the connection's text.
TEST(ReadBody, Length) {
  EXPECT_EQ(body_outcome(length(5), {"hel", "lo and more"}), "hello");
  EXPECT_EQ(body_outcome(length(0), {"more"}), "");
  EXPECT_EQ(body_outcome(length(5000), {std::string(4900, 'x')}, 70000),
            std::string(4900, 'x') + "|the line was cut: the answer ended 100 of 5000 bytes early");
  // The same close without the flag would be reported as an answer that ended early.
  EXPECT_EQ(body_outcome(length(5), {"hel"}, 7, true), "hel|cancelled");
  EXPECT_EQ(body_outcome(length(5), {"hel", vn_sys::IoResult::of(Kind::CutShort)}),
            "hel|the line was cut: the connection was closed");
}

// Faults before the last chunk are errors, while a missing or cut trailer after it is not, so
// "0\r\n" alone is a complete empty body. The 1024 zeros fill the size line's limit before any
// line feed is seen, so they count as cut although they would parse as 0. The 17-digit size is 16
// to the power 16, one more than 64 bits hold.
TEST(ReadBody, Chunked) {
  const std::string cut = "|the line was cut: a chunk was cut short";
  // 26 bytes, which is 1a in hex, so the sizes "1a" and "1A" check both letter cases.
  const std::string data26 = "abcdefghijklmnopqrstuvwxyz";
  const struct {
    std::string answer;
    std::string outcome;
  } cases[] = {
      {"1a;name=x\r\n" + data26 + "\r\n0\r\nTrailer: x\r\nOther: y\r\n\r\nnext", data26},
      {"1A ; a=\"b;c\"\r\n" + data26 + "\r\n0;end\r\n\r\n", data26},
      {"+5\nhello\n3\r\nabc\r\n0\n\n", "helloabc"},
      {"5\r\nhello\r\n0\r\n", "hello"},
      {"5\r\nhello\r\n0\r\nTrailer: cut", "hello"},
      {"0\r\n", ""},
      {"5\r\nhel", "hel" + cut},
      {"5\r\nhelloX\r\n0\r\n\r\n", "hello" + cut},
      {"5\r\nhello\r", "hello" + cut},
      {"5\r\nhello", "hello" + cut},
      {"", cut},
      {"5", cut},
      {std::string(1024, '0') + "\r\n", cut},
      {"xyz;ext\r\n", "|a chunk size of \"xyz\" is no size"},
      {" ;ext\r\n", "|a chunk size of \"\" is no size"},
      {"0x5\r\nhello\r\n", "|a chunk size of \"0x5\" is no size"},
      {"-5\r\nhello\r\n", "|a chunk size of \"-5\" is no size"},
      {"10000000000000000\r\n", "|a chunk size of \"10000000000000000\" is no size"},
  };
  for (const auto& c : cases) {
    // With 7-byte buffers the 26 letters need at least four reads (7, 7, 7 and 5), so `left` has
    // to carry over between calls; the large buffer must still stop at each chunk's end.
    EXPECT_EQ(body_outcome(k_chunked, {c.answer}), c.outcome) << c.answer;
    EXPECT_EQ(body_outcome(k_chunked, {c.answer}, 70000), c.outcome) << c.answer;
  }
  // The missing two bytes would be a chunk cut short if the flag were not set.
  EXPECT_EQ(body_outcome(k_chunked, {"5\r\nhel"}, 7, true), "hel|cancelled");
}

// The last chunk is followed by 70 trailer lines and no empty line, so only the count can stop the
// reader. It takes "T: 0" to "T: 63", and "T: 64" must be the next line left in the connection.
TEST(ReadBody, ChunkedReadsAtMost64TrailerLines) {
  std::string answer = "0\r\n";
  for (int i = 0; i < 70; ++i) answer += "T: " + std::to_string(i) + "\r\n";
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = scripted_connection({answer}, cancel);
  BodyReader reader(k_chunked);
  std::uint8_t buffer[8];
  EXPECT_EQ(read_body(reader, connection, buffer, cancel).value(), 0u);
  EXPECT_EQ(connection.read_line(100).value(), "T: 64\r\n");
}

// Without a length nothing but the way the stream ends tells a whole body from a part, so each
// kind of failure must come out as an error after "abc".
TEST(ReadBody, UntilClose) {
  EXPECT_EQ(body_outcome(k_until_close, {"HTTP/1.0 ", "answer"}), "HTTP/1.0 answer");
  // Only the clean end ends such a body: a reset or a TLS stream cut before
  // its close notification leaves it incomplete.
  EXPECT_EQ(body_outcome(k_until_close, {"abc", vn_sys::IoResult::of(Kind::Failed, "reset (os error 104)")}),
            "abc|the line was cut: reset (os error 104)");
  EXPECT_EQ(body_outcome(k_until_close, {"abc", vn_sys::IoResult::of(Kind::CutShort)}),
            "abc|the line was cut: the connection was closed");
  EXPECT_EQ(body_outcome(k_until_close, {"abc", vn_sys::IoResult::of(Kind::TlsFailure, "bad record mac")}),
            "abc|TLS: bad record mac");
  // Even a clean end counts as cancelled when the flag is set, as the user no longer wants the
  // answer.
  EXPECT_EQ(body_outcome(k_until_close, {"abc"}, 7, true), "abc|cancelled");
  // Cancelling also wins over a reset, whose own text must not show.
  EXPECT_EQ(body_outcome(k_until_close, {"abc", vn_sys::IoResult::of(Kind::Failed, "reset")}, 7, true),
            "abc|cancelled");
}

}  // namespace
}  // namespace vn_update
