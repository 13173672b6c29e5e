/*
 * Drives get_manifest against a local TestSite and compares most results as one line of text: the
 * version that was read, or the error's words. Small builders write the manifests, and the table
 * tests give each case a folder of its own, so that one site serves them all. Some tests also
 * count requests, to show what was not asked for: another server's manifest, or a signature when
 * there is no key.
 */
#include "update/fetch/get_manifest.h"

#include <gtest/gtest.h>

#include "testsite.h"
#include "update/signing/test_keys_testing.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;

// 64 hex digits, the length of a SHA-256. It has to stand before the two strings below, which are
// built from it at start-up.
const std::string k_sha(64, 'a');
const std::string k_files =
    R"("files": [{"path": "Game.exe", "bytes": 1, "sha256": ")" + k_sha + R"(", "packed": 1}])";
const std::string k_launcher =
    R"("launcher": {"file": "Varnel.exe", "version": "1.1", "bytes": 9, "sha256": ")" + k_sha + R"("})";

std::string manifest_of(std::uint64_t format) {
  return "{\"format\": " + std::to_string(format) +
         R"(, "version": "1.0", "build": "b", "game": "Game.exe", )" + k_files + "}";
}

// `size` must not be below the text's length, as the unsigned difference would wrap. Spaces after
// the closing brace leave the JSON valid, so only the length changes.
std::string padded(std::string text, std::size_t size) {
  text.append(size - text.size(), ' ');
  return text;
}

// Leaves `time_limit` unset, so get_manifest puts in its own 10 s.
FetchOptions quick_options() {
  FetchOptions options;
  options.connect_timeout = 5s;
  options.stall_timeout = 5s;
  return options;
}

// "version {v}", or the error's text.
std::string outcome(const std::expected<Manifest, UpdateError>& result) {
  return result ? "version " + result->version : result.error().text();
}

TEST(GetManifest, MapsWhatTheSiteServes) {
  TestSite site = TestSite::start();
  TestSite other = TestSite::start();
  // A good manifest on the other server: if the redirect were followed, "moved-away" would give
  // "version 1.0" in place of the error.
  other.serve("/game/manifest.json", manifest_of(1));
  const std::string base = site.url("/");
  const struct {
    std::string name;
    std::string body;     // served as it is, when not empty
    std::string route;    // where a redirect sends the request, when not empty
    std::string outcome;  // empty: some BadManifest (the reader's own words)
  } cases[] = {
      {"exact-cap", padded(manifest_of(1), 1048576), "", "version 1.0"},
      {"over-cap", padded(manifest_of(1), 1048577), "",
       base + "over-cap/game/manifest.json is over 1048576 bytes"},
      {"format-0", manifest_of(0), "", "the website's manifest: format 0: a newer launcher reads it"},
      {"not-json", "<html>", "", ""},
      {"missing", "", "", "the server does not have it (404)"},
      {"moved-here", "", "/exact-cap/game/manifest.json", "version 1.0"},
      {"moved-away", "", other.url("/game/manifest.json"),
       "moved to another server (http://127.0.0.1:" + std::to_string(other.port()) + ")"},
  };
  // The order of the table counts: "moved-here" is sent to the manifest that "exact-cap" began to
  // serve earlier in this loop.
  for (const auto& c : cases) {
    const std::string path = "/" + c.name + "/game/manifest.json";
    if (!c.body.empty()) site.serve(path, c.body);
    if (!c.route.empty()) {
      site.route(path, Reply().send("HTTP/1.1 302 Found\r\nLocation: " + c.route +
                                    "\r\nContent-Length: 0\r\n\r\n"));
    }
    // The base without its final "/": one is added.
    const auto result = get_manifest(site.url("/" + c.name), quick_options());
    if (c.outcome.empty()) {
      EXPECT_TRUE(!result && result.error().is<UpdateError::BadManifest>()) << c.name;
    } else {
      EXPECT_EQ(outcome(result), c.outcome) << c.name;
    }
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST(GetManifest, ANewerFormatIsToldWithWhatItSaysAboutItself) {
  TestSite site = TestSite::start();
  // The rest would not read with this launcher.
  site.serve("/game/manifest.json", R"({"format": 3, "version": "2.0", )" + k_launcher + R"(, "files": 5})");
  // A number for "files" would fail the full parse, so getting NewerFormat here shows that the
  // format is judged before the rest is read.
  const auto result = get_manifest(site.url("/"), quick_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the website's manifest is format 3: a newer launcher reads it");
  const auto* newer = result.error().get<UpdateError::NewerFormat>();
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(newer->format, 3u);
  EXPECT_EQ(newer->version, "2.0");
  ASSERT_TRUE(newer->launcher);
  EXPECT_EQ(newer->launcher->version, "1.1");
}

TEST(GetManifest, KeepsTheCallersTimeLimit) {
  TestSite site = TestSite::start();
  site.route("/game/manifest.json", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n").hang());
  FetchOptions options = quick_options();
  options.time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto result = get_manifest(site.url("/"), options);
  // The server sends the head and then nothing. 3 s lies below both the stall time-out of 5 s and
  // the default limit of 10 s, so ending in time shows that the caller's 300 ms were kept.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the server stopped answering");
}

TEST(GetManifest, WithTheMakersKeyTakesOnlyASignedManifest) {
  TestSite site = TestSite::start();
  const std::string manifest = manifest_of(1);
  std::string older = manifest;
  // The first "1.0" in the text is the version, as the format before it is a bare 1. This gives a
  // second manifest that differs in nothing else, whose own signature must not pass for this one.
  older.replace(older.find("1.0"), 3, "0.9");
  const std::string signature = testing::signature_of(manifest);
  const std::string not_signed = "the website's manifest is not signed by the maker's key: ";
  const std::string wrong = not_signed + "game/manifest.json.sig was made for other bytes or with another key";
  // The bad signatures fail at different steps. "oversized" is filled up to 257 bytes, one over
  // the limit, and is refused while being fetched; "truncated" lacks its last two bytes and no
  // longer reads as DER; those with the outcome `wrong` are well formed but do not fit the bytes
  // or the key.
  const struct {
    std::string name;
    std::string manifest;
    std::optional<std::string> signature;  // none: not there
    std::string outcome;
  } cases[] = {
      {"signed", manifest, signature, "version 1.0"},
      {"changed-after-signing", manifest + "\n", signature, wrong},
      {"other-key", manifest, testing::signature_of(manifest, true), wrong},
      {"older-manifests", manifest, testing::signature_of(older), wrong},
      {"missing", manifest, std::nullopt, not_signed + "game/manifest.json.sig is not there"},
      {"truncated", manifest, signature.substr(0, signature.size() - 2),
       not_signed + "game/manifest.json.sig is not an ECDSA P-256 signature (DER)"},
      {"oversized", manifest, signature + std::string(257 - signature.size(), '\0'),
       not_signed + site.url("/oversized/game/manifest.json.sig") + " is over 256 bytes"},
      // A manifest of a newer format is believed no more than one of this format.
      {"newer-unsigned", manifest_of(2), std::nullopt, not_signed + "game/manifest.json.sig is not there"},
  };
  for (const auto& c : cases) {
    site.serve("/" + c.name + "/game/manifest.json", c.manifest);
    if (c.signature) site.serve("/" + c.name + "/game/manifest.json.sig", *c.signature);
    const auto result = get_manifest(site.url("/" + c.name + "/"), quick_options(), testing::maker_public_key());
    EXPECT_EQ(outcome(result), c.outcome) << c.name;
  }
}

TEST(GetManifest, WithoutAKeyAsksForNoSignature) {
  TestSite site = TestSite::start();
  site.serve("/game/manifest.json", manifest_of(1));
  site.serve("/game/manifest.json.sig", "not a signature");
  EXPECT_EQ(outcome(get_manifest(site.url("/"), quick_options())), "version 1.0");
  // The site does offer a signature, and a useless one, so a single request shows that it was not
  // asked for. The count is asserted first because the next line reads element 0.
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].target(), "/game/manifest.json");
}

}  // namespace
}  // namespace vn_update
