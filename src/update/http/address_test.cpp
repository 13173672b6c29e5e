/*
 * Checks the address parser, its printed form and the joining of references with tables of inputs
 * and exact results. Accepted addresses are compared part by part and then printed and parsed
 * again. Refused ones are compared by their full message, and a separate table fixes which reason
 * wins when several apply. The joining tests compare texts first, and then send some of them
 * through the parser, as a caller following a reference would.
 */
#include "update/http/address.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

using namespace std::literals;

// Gives one text for either result, so an address accepted by mistake shows up as a plain mismatch
// with the expected message.
std::string outcome(std::string_view text) {
  const auto parsed = parse_address(text);
  return parsed ? "(accepted)" : parsed.error();
}

TEST(ParseAddress, ReadsTheParts) {
  const struct {
    std::string_view text;
    bool https;
    std::string host;
    std::uint16_t port;
    std::string path;
    std::string authority;
    std::string address_text;
  } cases[] = {
      {"https://example.com", true, "example.com", 443, "/", "example.com", "https://example.com/"},
      {"https://example.com:443/x", true, "example.com", 443, "/x", "example.com",
       "https://example.com/x"},
      {"HTTPS://Example.COM:8443/A/b?Q=1#frag", true, "example.com", 8443, "/A/b?Q=1",
       "example.com:8443", "https://example.com:8443/A/b?Q=1"},
      {"http://localhost:8080/d/", false, "localhost", 8080, "/d/", "localhost:8080",
       "http://localhost:8080/d/"},
      {"hTtP://LOCALHOST", false, "localhost", 80, "/", "localhost", "http://localhost/"},
      {"http://127.0.0.1/", false, "127.0.0.1", 80, "/", "127.0.0.1", "http://127.0.0.1/"},
      {"http://127.0.0.1:443/", false, "127.0.0.1", 443, "/", "127.0.0.1:443",
       "http://127.0.0.1:443/"},
      {"http://[::1]:9000/a", false, "::1", 9000, "/a", "[::1]:9000", "http://[::1]:9000/a"},
      {"https://[::1]/", true, "::1", 443, "/", "[::1]", "https://[::1]/"},
      {"https://[FE80::1.2.3.4]/", true, "FE80::1.2.3.4", 443, "/", "[FE80::1.2.3.4]",
       "https://[FE80::1.2.3.4]/"},
      {"https://h?x", true, "h", 443, "/?x", "h", "https://h/?x"},
      {"https://h#f/g", true, "h", 443, "/", "h", "https://h/"},
      {"https://h/a#b#c", true, "h", 443, "/a", "h", "https://h/a"},
      {"https://h:+8080", true, "h", 8080, "/", "h:8080", "https://h:8080/"},
      {"https://h:0065535/", true, "h", 65535, "/", "h:65535", "https://h:65535/"},
      {"https://A_b-9.c./p%20q", true, "a_b-9.c.", 443, "/p%20q", "a_b-9.c.",
       "https://a_b-9.c./p%20q"},
      {"https://h/b\xC3\xBC" "cher?\xE2\x82\xAC", true, "h", 443, "/b\xC3\xBC" "cher?\xE2\x82\xAC", "h",
       "https://h/b\xC3\xBC" "cher?\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_address(c.text);
    // The assertion stops the test at a refused address, since the lines below read the parsed
    // value.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->https, c.https) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
    EXPECT_EQ(parsed->path, c.path) << c.text;
    EXPECT_EQ(authority(*parsed), c.authority) << c.text;
    EXPECT_EQ(address_text(*parsed), c.address_text) << c.text;
    // The printed form reads back as the same address.
    EXPECT_EQ(parse_address(address_text(*parsed)), *parsed) << c.text;
  }
}

TEST(ParseAddress, RefusesWithTheReason) {
  const struct {
    std::string_view text;
    // The whole message is compared. The case with a zero byte needs the sv and s suffixes, as a
    // plain literal would be cut off at that byte.
    std::string message;
  } cases[] = {
      {" https://h/", "a space or a control character in the address:  https://h/"},
      {"https://h/a b", "a space or a control character in the address: https://h/a b"},
      {"https://h/a\tb", "a space or a control character in the address: https://h/a\tb"},
      {"https://h/\n", "a space or a control character in the address: https://h/\n"},
      {"https://h/\0"sv, "a space or a control character in the address: https://h/\0"s},
      {"https://h/\x7F", "a space or a control character in the address: https://h/\x7F"},
      {"https://h/\xC2\x85", "a space or a control character in the address: https://h/\xC2\x85"},
      {"https://h/\xC2\x9F", "a space or a control character in the address: https://h/\xC2\x9F"},
      {"https://h/\xC2\xA0", "a space or a control character in the address: https://h/\xC2\xA0"},
      {"https://h/\xE2\x80\xA8", "a space or a control character in the address: https://h/\xE2\x80\xA8"},
      {"https://h/\xE3\x80\x80", "a space or a control character in the address: https://h/\xE3\x80\x80"},
      {"https://h/\xFF", "a broken address: https://h/\xEF\xBF\xBD"},
      {"https://h/\xC3", "a broken address: https://h/\xEF\xBF\xBD"},
      {"", "not an http or https address: "},
      {"example.com", "not an http or https address: example.com"},
      {"ftp://example.com/", "not an http or https address: ftp://example.com/"},
      {"https:/h", "not an http or https address: https:/h"},
      {"https:", "not an http or https address: https:"},
      {"https://user@h/", "an address may not name a user: https://user@h/"},
      {"https://u:p@h:0/", "an address may not name a user: https://u:p@h:0/"},
      {"https://[::1", "a broken address: https://[::1"},
      {"https://[::1]x/", "a broken address: https://[::1]x/"},
      {"https://[::g]/", "a broken address: https://[::g]/"},
      {"https://[]/", "a broken address: https://[]/"},
      {"https://[127.0.0.1]/", "a broken address: https://[127.0.0.1]/"},
      {"https://[::1]:/", "a broken port: https://[::1]:/"},
      {"https://[::1]:0/", "a broken port: https://[::1]:0/"},
      {"https://h:/", "a broken port: https://h:/"},
      {"https://h:-1/", "a broken port: https://h:-1/"},
      {"https://h:0/", "a broken port: https://h:0/"},
      {"https://h:65536/", "a broken port: https://h:65536/"},
      {"https://h:99999/", "a broken port: https://h:99999/"},
      {"https://h:99999999999999999999/", "a broken port: https://h:99999999999999999999/"},
      {"https://h:+/", "a broken port: https://h:+/"},
      {"https://h:++1/", "a broken port: https://h:++1/"},
      {"https://h:80a/", "a broken port: https://h:80a/"},
      {"https://:x", "a broken port: https://:x"},
      {"https://:8080", "no server name: https://:8080"},
      {"https:///x", "no server name: https:///x"},
      {"https://::1/", "no server name: https://::1/"},
      {"https://ex%41mple.com/", "no server name: https://ex%41mple.com/"},
      {"https://b\xC3\xBC" "cher.de/", "no server name: https://b\xC3\xBC" "cher.de/"},
      {"http://example.com/", "plain http only on this PC"},
      {"http://127.0.0.2:8080/", "plain http only on this PC"},
      {"http://[::2]/", "plain http only on this PC"},
      {"http://localhost.example/", "plain http only on this PC"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

// The first failing step decides, whatever else is wrong later.
TEST(ParseAddress, StepsInOrder) {
  // Each case mends what stopped the one before and keeps a later fault. The blank at the end goes
  // first, then ftp becomes http, the user is dropped, the bad literal gives way to "h!", port 0
  // becomes 80, and "h!" becomes "h". What remains is a well-formed address that fails only for
  // plain http to another server.
  const struct {
    std::string_view text;
    std::string reason;
  } cases[] = {
      {"ftp://u@[::g]:0 ", "a space or a control character in the address"},
      {"ftp://u@[::g]:0", "not an http or https address"},
      {"http://u@[::g]:0", "an address may not name a user"},
      {"http://[::g]:0", "a broken address"},
      {"http://h!:0", "a broken port"},
      {"http://h!:80", "no server name"},
      {"http://h:80", "plain http only on this PC"},
  };
  for (const auto& c : cases) {
    const std::string message = outcome(c.text);
    // Only the start is compared, because all reasons but the last are followed by the input.
    EXPECT_TRUE(message.starts_with(c.reason)) << c.text << " gave " << message;
  }
}

TEST(IsLoopback, OnlyTheThreeNames) {
  for (const auto host : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(is_loopback(host)) << host;
  // Other spellings of the same IPv6 address do not count, as nothing is normalised. Upper case
  // and brackets fail here too; parse_address removes both before it asks.
  for (const auto host : {"127.0.0.2", "LOCALHOST", "[::1]", "::0:1", "0:0:0:0:0:0:0:1", ""}) {
    EXPECT_FALSE(is_loopback(host)) << host;
  }
}

TEST(JoinAddress, FollowsTheReference) {
  // Parsing lower-cases the host and drops "#top", so neither the capital letter nor the fragment
  // can appear in a joined text. The query holds a "/" to show that the folder is still "/dir/".
  const auto base = parse_address("https://Example.com:8443/dir/file?q=/x#top");
  ASSERT_TRUE(base);
  // An empty reference leads to the folder, not back to the file, and "?p=1" also replaces the
  // file name. "//cdn/x" takes only the scheme from the base, so port 8443 is gone. Blanks around
  // an absolute reference are trimmed, the ideographic space U+3000 among them, but its letter
  // case is kept for the parser to deal with.
  const struct {
    std::string_view reference;
    std::string joined;
  } cases[] = {
      {"/next", "https://example.com:8443/next"},
      {"other", "https://example.com:8443/dir/other"},
      {"../x", "https://example.com:8443/dir/../x"},
      {"", "https://example.com:8443/dir/"},
      {"?p=1", "https://example.com:8443/dir/?p=1"},
      {"#f", "https://example.com:8443/dir/#f"},
      {"//cdn/x", "https://cdn/x"},
      {" \t https://cdn.example/x\xE3\x80\x80\n", "https://cdn.example/x"},
      {"HTTP://LOCALHOST/X", "HTTP://LOCALHOST/X"},
      {"Https://h", "Https://h"},
      {"http:x", "https://example.com:8443/dir/http:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_address(*base, c.reference), c.joined) << c.reference;
}

// The base keeps its host as "::1", so the brackets have to be put back for the joined text to be
// readable as an address. "//localhost/c" takes over neither the host nor port 8080.
TEST(JoinAddress, KeepsBracketsAndPlainHttp) {
  const auto base = parse_address("http://[::1]:8080/a/b");
  ASSERT_TRUE(base);
  EXPECT_EQ(join_address(*base, "/c"), "http://[::1]:8080/c");
  EXPECT_EQ(join_address(*base, "c"), "http://[::1]:8080/a/c");
  EXPECT_EQ(join_address(*base, "//localhost/c"), "http://localhost/c");
}

TEST(JoinAddress, AbsoluteWithBlanksParsesNormally) {
  const auto base = parse_address("https://example.com/dir/file");
  ASSERT_TRUE(base);
  // The two steps a caller takes: join_address trims the blanks, which the parser would otherwise
  // refuse, and parse_address then lower-cases the host. Port 444 and the query come from the
  // reference, and nothing of the base is left.
  const auto target = parse_address(join_address(*base, "  https://CDN.example:444/o?k  "));
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(address_text(*target), "https://cdn.example:444/o?k");
}

TEST(JoinAddress, ReferenceThatIsNoUtf8IsRefusedByTheParser) {
  const auto base = parse_address("https://example.com/dir/file");
  ASSERT_TRUE(base);
  // The bad byte is joined to the folder like any other file name and is refused only by the
  // parser. The message therefore shows the full joined address, with U+FFFD in place of the byte.
  EXPECT_EQ(outcome(join_address(*base, "x\xFF")),
            "a broken address: https://example.com/dir/x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vn_update
