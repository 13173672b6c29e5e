// sitecheck against websites made by publish and served by nginx: right ones
// over http and https, damaged ones, one out of reach, and bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "anchors.h"
#include "check.h"
#include "cli.h"
#include "folder_pages.h"
#include "pack.h"
#include "publish.h"
#include "sys/file_testing.h"
#include "sys/os_string.h"
#include "sys/process.h"
#include "sys/sha256.h"
#include "testsite.h"
#include "update/chunks/chunker.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/signing/test_keys_testing.h"
#include "update/unpack.h"

namespace sitecheck {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::write_text;

// Turns three bytes into four digits and pads the last group. The single byte 0x30 gives n = 1 and
// bits = 0x300000, whose top six bits are 12 (M) and next six 0 (A), so the result is "MA==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
  constexpr char k_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    // Missing bytes are shifted in as zeros, so the group is 24 bits wide even at the end and the
    // shifts below need no special case.
    for (std::size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < n ? bytes[i + k] : 0);
    // n bytes fill n + 1 digits, hence `<=`; the places left over become '='.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? k_digits[(bits >> (18 - 6 * k)) & 63] : '=';
    // `i` is 45 at the sixteenth group, and 16 groups of 4 digits make the 64.
    if (i % 48 == 45) out += '\n';  // 64 characters a line
  }
  return out;
}

std::string pem(const std::vector<std::uint8_t>& der) {
  return "-----BEGIN CERTIFICATE-----\n" + base64(der) + "\n-----END CERTIFICATE-----\n";
}

// Calls `run` in this process, so a test can compare both texts and the exit code without starting
// the program.
Outcome run_with(const std::vector<std::string>& args) {
  vn_sys::OsArgs os_args;
  for (const auto& arg : args) os_args.push_back(vn_sys::from_utf8(arg));
  return run(os_args);
}

// Publishes a small build into a temporary folder before each test and keeps its parsed manifest,
// from which the tests derive the names, sizes and hashes they expect. A derived fixture adds its
// files and sets `format_` and `pages_` first, then calls this SetUp, because publishing happens
// inside it.
class SitecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("bin/Game.exe", "the game, version one");
    add("data/level.txt", "the first level");
    add("data/copy.txt", "the first level");  // the same object as level.txt
    // The NUL is added as a string of its own, since one written inside the literal would end the
    // text there.
    write_text(launcher(), "MZ launcher code VARNEL-LAUNCHER-VERSION=1.0.14" + std::string(1, '\0'));
    const auto published = run_publish();
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check that
    // publishing worked.
    ASSERT_TRUE(published) << published.error().text();
    const auto manifest = vn_update::parse_manifest(read(site() / "game" / "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error().text();
    manifest_ = *manifest;
  }

  void add(const std::string& path, const std::string& content) {
    const fs::path file = build() / fs::path(path);
    ASSERT_TRUE(vn_sys::create_folders(file.parent_path()));
    write_text(file, content);
  }

  // Publishes the build into the site folder, again over what is there.
  std::expected<publish::Published, vn_update::Error> run_publish() {
    publish::Request request;
    request.build_folder = build();
    request.output_folder = site();
    request.version = "1.2";
    request.build = "b1";
    request.game = "bin/Game.exe";
    request.launcher = launcher();
    // Taken from the fixture at each call, so a site published again after damage has the same
    // format and paging as the first.
    request.format = format_;
    request.pages = pages_;
    return publish::publish_build(request);
  }

  static std::string read(const fs::path& path) {
    // Reports a failure without ending the test, as a function that returns a value cannot use
    // ASSERT; the caller then gets an empty string.
    auto content = vn_sys::read_file(path);
    EXPECT_TRUE(content) << content.error().text();
    return content.value_or("");
  }

  [[nodiscard]] fs::path build() const { return folder_ / "build"; }
  [[nodiscard]] fs::path site() const { return folder_ / "site"; }
  [[nodiscard]] fs::path launcher() const { return folder_ / "Varnel.exe"; }
  // Gives a reference into `manifest_`, so it is good for as long as that is unchanged. An unknown
  // path fails the test but still returns the first file, which needs a manifest that has files.
  [[nodiscard]] const vn_update::FileEntry& entry(const std::string& path) const {
    for (const auto& file : manifest_.files) {
      if (file.path == path) return file;
    }
    ADD_FAILURE() << path << " is not in the manifest";
    return manifest_.files.front();
  }
  // Objects are named by content, so data/level.txt and data/copy.txt lead to the same file and
  // damage to one is damage to both.
  [[nodiscard]] fs::path object(const std::string& path) const {
    return site() / "game" / "objects" / (entry(path).sha256 + ".bin");
  }
  // The first line `run` prints, built from the manifest instead of fixed numbers. Packed sizes
  // are added per file, so the shared object counts twice, as it does in `run`. "1.2-b1" comes
  // from the version and build in run_publish.
  [[nodiscard]] std::string summary() const {
    std::uint64_t packed = 0;
    for (const auto& file : manifest_.files) packed += file.packed;
    const std::string pages =
        manifest_.pages.empty() ? "" : " in " + std::to_string(manifest_.pages.size()) + " pages";
    return "the website has 1.2-b1 (" + std::to_string(manifest_.files.size()) + " files" + pages + ", " +
           std::to_string(packed) + " bytes packed)\n";
  }

  vn_sys::testing::TempFolder folder_;
  vn_update::Manifest manifest_;
  std::uint64_t format_ = 1;
  publish::PageRule pages_;
};

// Goes through the four ways to reach a right site: http with first bytes, http with whole
// objects, https with the test authority given, and https without it.
TEST_F(SitecheckTest, ARightSiteOverHttpAndHttps) {
  vn_test::Nginx plain = vn_test::Nginx::start(site());
  ASSERT_NE(plain.port(), 0);
  Outcome outcome = run_with({plain.url()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, summary());
  EXPECT_EQ(outcome.err, "");

  outcome = run_with({plain.url(), "--objects"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // Three files make two objects, because two of them have the same content.
  EXPECT_EQ(outcome.out, summary() + "checked 2 objects and Varnel.exe: all right\n");
  EXPECT_EQ(outcome.err, "");

  vn_test::Nginx tls = vn_test::Nginx::start(site(), {.tls = true});
  ASSERT_NE(tls.port(), 0);
  const fs::path anchors = folder_ / "test-ca.pem";
  write_text(anchors, pem(vn_test::test_ca_der()));
  // The option stands before the address here, which shows that their order is free.
  outcome = run_with({"--anchors", vn_sys::path_text(anchors), tls.url(), "--objects"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, summary() + "checked 2 objects and Varnel.exe: all right\n");
  EXPECT_EQ(outcome.err, "");

  // The built-in roots know nothing of the test authority.
  outcome = run_with({tls.url()});
  // A certificate that cannot be verified counts as a site out of reach (2), not as a wrong file
  // (4). The manifest was not read, so standard output stays empty.
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_TRUE(outcome.err.starts_with("sitecheck: " + tls.url("/game/manifest.json") + ": "))
      << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// With the maker's public key, the manifest must carry its signature.
TEST_F(SitecheckTest, ChecksTheSignatureWithTheMakersKey) {
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  const std::string key = std::string(VARNEL_TEST_DATA_DIR) + "/test-only-maker-public.pem";
  const std::string other = std::string(VARNEL_TEST_DATA_DIR) + "/test-only-other-public.pem";
  const std::string not_signed = "sitecheck: the website's manifest is not signed by the maker's key: ";
  Outcome outcome = run_with({nginx.url(), "--key", key});
  // The site as published has no signature file. That passes without --key, as the tests above
  // show, and is a fault of the site once a key is given.
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.err, not_signed + "game/manifest.json.sig is not there\n");

  // The signature has to cover the exact bytes being served, so they are read back from the site
  // folder.
  write_text(site() / "game" / "manifest.json.sig",
             vn_update::testing::signature_of(read(site() / "game" / "manifest.json")));
  outcome = run_with({nginx.url(), "--key", key});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, summary() + "its manifest is signed by the maker's key\n");

  // The site and its signature are unchanged and just the key differs; the message covers both
  // reasons a signature may not fit.
  outcome = run_with({nginx.url(), "--key", other});
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.err, not_signed + "game/manifest.json.sig was made for other bytes or with another key\n");

  // A file that is no public key is a bad command line.
  outcome = run_with({nginx.url(), "--key", std::string(VARNEL_TEST_DATA_DIR) + "/test-only-maker-key.pem"});
  // Here the fault lies with the caller, so the code is 1. The usage text follows the error, hence
  // a search instead of a comparison of the whole.
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.starts_with("sitecheck: --key ")) << outcome.err;
  EXPECT_NE(outcome.err.find(": no public key in it\n"), std::string::npos) << outcome.err;
}

TEST_F(SitecheckTest, FindsWhatIsNotRight) {
  // One way to damage the site and the errors it must cause. The expected lines are built here
  // from the published site; `damage` runs later, when its turn comes.
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::vector<std::string> lines;  // after "sitecheck: "
  };
  // The object behind two of the files, so one damaged object below gives two lines and a count of
  // 2.
  const std::string level = "game/objects/" + entry("data/level.txt").sha256 + ".bin";
  const std::vector<Case> cases{
      {"a byte of an object changed",
       [&] {
         std::string packed = read(object("data/level.txt"));
         // XOR with a value that is not zero is sure to change the byte and keeps the length, so
         // the download passes and the fault is found when unpacking.
         packed.back() = static_cast<char>(packed.back() ^ 0x55);  // in the Adler-32
         write_text(object("data/level.txt"), packed);
       },
       // Both files of that object are named.
       {"the object " + level + " of data/copy.txt does not inflate (checksum)",
        "the object " + level + " of data/level.txt does not inflate (checksum)"}},
      {"an object deleted",
       [&] { ASSERT_TRUE(vn_sys::remove_file(object("bin/Game.exe"))); },
       {"the website does not have bin/Game.exe yet"}},
      {"an object longer than its entry",
       [&] { write_text(object("bin/Game.exe"), read(object("bin/Game.exe")) + "x"); },
       {"bin/Game.exe: the server's file is not the size the manifest says (" +
        std::to_string(entry("bin/Game.exe").packed + 1) + " bytes from byte 0, not " +
        std::to_string(entry("bin/Game.exe").packed) + ")"}},
      {"the launcher changed",
       [&] {
         // One letter replaced and the length kept, so the size still agrees and the SHA-256 has
         // to find it.
         std::string launcher = read(site() / "Varnel.exe");
         launcher[0] = 'X';
         write_text(site() / "Varnel.exe", launcher);
       },
       {"the downloaded Varnel.exe did not match the website's list (" +
        std::to_string(manifest_.launcher->bytes) + " bytes, SHA-256 "}},
  };
  // One server for all the cases: it serves the folder, so damage and repair on disk show in the
  // next request.
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const Outcome outcome = run_with({nginx.url(), "--objects"});
    EXPECT_EQ(outcome.exit_code, 4);
    // The count at the end must equal the number of error lines, which ties the two outputs
    // together.
    EXPECT_EQ(outcome.out, summary() + "checked 2 objects and Varnel.exe: " +
                               std::to_string(c.lines.size()) + " not right\n");
    std::string want;
    for (const auto& line : c.lines) want += "sitecheck: " + line + "\n";
    // The launcher's line goes on with both hashes; the rest is whole.
    if (c.name == "the launcher changed") {
      // The last newline is cut off `want`, because the real line goes on where the expected one
      // ends.
      EXPECT_TRUE(outcome.err.starts_with(want.substr(0, want.size() - 1))) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, want);
    }
    // Back to the published site for the next case.
    ASSERT_TRUE(run_publish());
  }

  // A manifest the launcher would not take, then none at all.
  const fs::path manifest = site() / "game" / "manifest.json";
  std::string newer = read(manifest);
  const std::size_t format = newer.find("\"format\": 1");
  ASSERT_NE(format, std::string::npos) << newer;
  // The searched text is 11 characters long, and so is its replacement; format 3 is one past the
  // newest format these tests publish.
  newer.replace(format, 11, "\"format\": 3");
  write_text(manifest, newer);
  Outcome outcome = run_with({nginx.url(), "--objects"});
  // The site was reached, so a manifest that is refused is a wrong file (4). No summary is
  // printed, as there is no manifest to sum up.
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.err, "sitecheck: the website's manifest is format 3: a newer launcher reads it\n");
  EXPECT_EQ(outcome.out, "");

  ASSERT_TRUE(vn_sys::remove_file(manifest));
  outcome = run_with({nginx.url(), "--objects"});
  // A missing manifest is also 4 and not 2: the server did answer.
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.err, "sitecheck: " + nginx.url("/game/manifest.json") + " is not there\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(SitecheckTest, ASiteOutOfReachBeforeOrDuring) {
  std::string base;
  {
    // A port that was just let go: nothing listens there any more.
    vn_test::TestSite gone = vn_test::TestSite::start();
    ASSERT_NE(gone.port(), 0);
    // The address is copied out of the block, and the site object ends with the block, so the port
    // is closed before it is used.
    base = gone.url();
  }
  Outcome outcome = run_with({base, "--objects"});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_TRUE(outcome.err.starts_with("sitecheck: " + base +
                                      "game/manifest.json: the server could not be reached: "))
      << outcome.err;
  EXPECT_EQ(outcome.out, "");

  // The line breaks during the first object: the check stops there, since
  // everything after it would fail the same way.
  vn_test::TestSite breaking = vn_test::TestSite::start();
  ASSERT_NE(breaking.port(), 0);
  breaking.serve("/game/manifest.json", read(site() / "game" / "manifest.json"));
  // Promises the object's full length, sends a single byte and breaks off. The other objects are
  // not set up on this server, so a check that went on would have more to report.
  breaking.route("/game/objects/" + entry("bin/Game.exe").sha256 + ".bin",
             vn_test::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(entry("bin/Game.exe").packed) + "\r\n\r\nx").abort());
  outcome = run_with({breaking.url(), "--objects"});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_TRUE(outcome.err.starts_with("sitecheck: bin/Game.exe: the line was cut: ")) << outcome.err;
  // The one newline is the last character, which means exactly one problem was reported.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  // The summary was written before the objects were asked for. The "checked" line is missing,
  // since a check cut short counts nothing.
  EXPECT_EQ(outcome.out, summary());
}

// A busy server's answers say that the site is out of reach for now, as a
// launcher takes them; other statuses say that it is not right.
TEST_F(SitecheckTest, ABusyServerIsOutOfReachOtherStatusesAreNotRight) {
  // 503 and 429 are worth another try and give 2; 500 and 403 are not and give 4.
  const struct {
    int status;
    int exit_code;
  } cases[] = {{503, 2}, {429, 2}, {500, 4}, {403, 4}};
  for (const auto& c : cases) {
    // A new site for each status, so no answer set for one case is left for the next.
    vn_test::TestSite busy = vn_test::TestSite::start();
    ASSERT_NE(busy.port(), 0);
    busy.serve_file("/game/manifest.json", site() / "game" / "manifest.json");
    busy.serve_file("/Varnel.exe", site() / "Varnel.exe");
    for (const auto& file : manifest_.files) {
      busy.serve_file("/game/objects/" + file.sha256 + ".bin", object(file.path));
    }
    // Has to follow the loop, which has already put the right answer at this address; this one
    // takes its place.
    busy.serve("/game/objects/" + entry("bin/Game.exe").sha256 + ".bin", "", {.status = c.status});
    const Outcome outcome = run_with({busy.url(), "--objects"});
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.status;
    EXPECT_NE(outcome.err.find("bin/Game.exe: the server answered " + std::to_string(c.status) + "\n"),
              std::string::npos)
        << outcome.err;
  }
}

// Without --objects each object is asked for by its first byte: what that
// finds, and what the site's answers warn of.
TEST_F(SitecheckTest, FirstBytesProveTheObjectsAndWarnOfWhatPlayersLiveWith) {
  // The server's path starts with a slash. `game_name` below is the same object as the messages
  // write it, without one.
  const std::string game_object = "/game/objects/" + entry("bin/Game.exe").sha256 + ".bin";
  const std::string no_cache = "Cache-Control: no-cache";
  struct Case {
    std::string name;
    std::string manifest_header;  // of the manifest's answer; empty: none
    // Null when the site stays right; the loop below tests for that before calling it.
    std::function<void(vn_test::TestSite&)> change;  // of the game's object
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::string game_name = "game/objects/" + entry("bin/Game.exe").sha256 + ".bin";
  // "--expect 1.2.0" passes on version 1.2 because numbers are compared part by part, while
  // "1.2-b2" is a name and has to match whole. In the size case "more" adds 4 bytes, which is the
  // `packed + 4` in the expected range. The last three cases give warnings and still exit with 0.
  const Case cases[] = {
      {"all right", no_cache, nullptr, {}, 0, ""},
      {"the expected version and name", no_cache, nullptr, {"--expect", "1.2.0"}, 0, ""},
      {"another version", no_cache, nullptr, {"--expect", "1.3"}, 4,
       "sitecheck: the website has 1.2-b1, not the expected 1.3\n"},
      {"another build", no_cache, nullptr, {"--expect", "1.2-b2"}, 4,
       "sitecheck: the website has 1.2-b1, not the expected 1.2-b2\n"},
      {"a missing object",
       no_cache, [&](vn_test::TestSite& site) { site.serve(game_object, "", {.status = 404}); }, {}, 4,
       "sitecheck: the website does not have bin/Game.exe yet\n"},
      {"an object of another size", no_cache,
       [&](vn_test::TestSite& site) { site.serve(game_object, read(object("bin/Game.exe")) + "more"); }, {}, 4,
       "sitecheck: bin/Game.exe: the server's file " + game_name +
           " is not the size the manifest says (Content-Range: bytes 0-0/" +
           std::to_string(entry("bin/Game.exe").packed + 4) + ", not bytes 0-0/" +
           std::to_string(entry("bin/Game.exe").packed) + ")\n"},
      {"a manifest that may be cached", "Cache-Control: max-age=600", nullptr, {}, 0,
       "sitecheck: warning: game/manifest.json is served without \"no-cache\" in Cache-Control "
       "(\"max-age=600\"): a cache on the way may keep players on the build before\n"},
      {"ranges not honoured", no_cache,
       [&](vn_test::TestSite& site) {
         // The server then answers a range request with status 200 instead of a part, and that is
         // what the warning quotes.
         site.serve_file(game_object, object("bin/Game.exe"), {.ranges = false});
       },
       {}, 0,
       "sitecheck: warning: the server does not honour byte ranges (200 for Range: bytes=0-0 on " +
           game_name + "): launchers cannot resume a download cut short\n"},
      {"a content coding", no_cache,
       [&](vn_test::TestSite& site) {
         // Just the header is added and the body stays the published object, so it is the header
         // that triggers the warning.
         site.serve_file(game_object, object("bin/Game.exe"), {.headers = {"Content-Encoding: gzip"}});
       },
       {}, 0,
       "sitecheck: warning: the server applies a content coding (Content-Encoding: gzip) to " + game_name +
           ": launchers refuse it; turn compression off for the objects\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vn_test::TestSite site = vn_test::TestSite::start();
    ASSERT_NE(site.port(), 0);
    vn_test::ServeOptions manifest_options;
    if (!c.manifest_header.empty()) manifest_options.headers.push_back(c.manifest_header);
    // `this->` is needed, as the local `site` hides the fixture's method of that name.
    site.serve_file("/game/manifest.json", this->site() / "game" / "manifest.json", manifest_options);
    for (const auto& file : manifest_.files) {
      site.serve_file("/game/objects/" + file.sha256 + ".bin", object(file.path));
    }
    // Runs after the loop has set up the right objects, so that the change replaces the answer for
    // the game's object.
    if (c.change) c.change(site);
    std::vector<std::string> args = {site.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run_with(args);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    // The same in all cases, failed ones too: the manifest was read, and without --objects no
    // "checked" line follows.
    EXPECT_EQ(outcome.out, summary());
  }
}

// A format-2 site: data/big.pak is also published as chunks, some of them
// alike (a run of zeros cut at the largest size again and again).
class SitecheckChunksTest : public SitecheckTest {
 protected:
  // The big file and the format have to be in place before the base SetUp, which publishes. The
  // chunk cuts are then worked out again from the source file, so the tests have hashes and sizes
  // that do not come from the published list.
  void SetUp() override {
    // 1.5 MiB of random bytes, 1 MiB of zeros and 0.5 MiB of other random bytes. The seeds are
    // fixed, so the file is the same in every run.
    add("data/big.pak",
        random_bytes(1536 * 1024, 11) + std::string(1024 * 1024, '\0') + random_bytes(512 * 1024, 12));
    format_ = 2;
    SitecheckTest::SetUp();
    const auto cuts = vn_update::chunk_file(build() / "data" / "big.pak");
    ASSERT_TRUE(cuts) << cuts.error().text();
    for (const auto& cut : *cuts) {
      chunks_.push_back(vn_update::to_hex(cut.sha256));
      sizes_.push_back(cut.bytes);
    }
    // The search for a repeated chunk in a later test relies on this: without a repeat it would
    // run past the end of `chunks_`.
    ASSERT_LT(distinct_chunks(), chunks_.size()) << "the zeros were meant to make one chunk again and again";
  }

  // Makes the same bytes for the same size and seed. Each value gives eight bytes, lowest first;
  // for a size of 10, the bound in the inner loop stops the second value after two.
  static std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      const std::uint64_t value = vn_update::chunk_detail::splitmix64(seed);
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) text[i + k] = static_cast<char>(value >> (8 * k));
    }
    return text;
  }

  // Reads the optional without a test, so it needs a site on which the big file was published with
  // chunks.
  [[nodiscard]] const vn_update::ChunkListRef& list() const { return *entry("data/big.pak").chunks; }
  [[nodiscard]] fs::path list_object() const { return site() / "game" / "objects" / (list().sha256 + ".bin"); }
  // What --objects prints after the summary, with `chunks` chunks checked.
  [[nodiscard]] std::string checked(std::size_t chunks, const std::string& how) const {
    // The big file adds one object to the base fixture's two. The number of chunks is a parameter
    // because a list that does not read gives 0.
    return "checked 3 objects, 1 chunk list, " + std::to_string(chunks) + " chunks and Varnel.exe: " + how + "\n";
  }
  // The checker counts a chunk once however often it is used, so the expected number comes from a
  // set.
  [[nodiscard]] std::size_t distinct_chunks() const {
    return std::set<std::string>(chunks_.begin(), chunks_.end()).size();
  }

  // Puts a chunk list with this text on the site in place of the big
  // file's, and a manifest that names it.
  void replace_list(const std::string& text) {
    // The object is named by the hash of the new text and packed whole, so it passes as an object
    // and just the list's content can be at fault. The manifest is changed in a copy: `manifest_`
    // keeps describing the published site, and as the files' own entries stay as they were,
    // summary() still fits.
    const std::string sha256 = vn_update::to_hex(vn_sys::Sha256::of(text));
    const fs::path object = site() / "game" / "objects" / (sha256 + ".bin");
    const auto packed = publish::pack_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), object);
    ASSERT_TRUE(packed) << packed.error().text();
    vn_update::Manifest manifest = manifest_;
    for (auto& file : manifest.files) {
      if (file.chunks) file.chunks = vn_update::ChunkListRef{sha256, text.size(), *packed};
    }
    write_text(site() / "game" / "manifest.json", vn_update::write_manifest(manifest));
  }

  [[nodiscard]] fs::path chunk_object(std::size_t i) const {
    return site() / "game" / "objects" / (chunks_[i] + ".bin");
  }

  // The big file's chunk list as the chunker cuts it, with the sizes of
  // the chunk objects on the site.
  [[nodiscard]] std::string list_text() const {
    // A header line, then one line per chunk in file order with hash, size and packed size.
    // Repeated chunks keep their lines, since the order of the lines is what makes the file.
    std::string text = "varnel-chunks 1\n";
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      // Holds an error, or a size that may be missing. Either way the expectation fails and 0 is
      // written in its place, so the loop can go on.
      const auto packed = publish::packed_size_if_whole(chunk_object(i), sizes_[i], chunks_[i]);
      EXPECT_TRUE(packed && *packed) << chunks_[i];
      const std::uint64_t size = packed ? packed->value_or(0) : 0;
      text += chunks_[i] + " " + std::to_string(sizes_[i]) + " " + std::to_string(size) + "\n";
    }
    return text;
  }

  std::vector<std::string> chunks_;  // the big file's, in order
  std::vector<std::uint64_t> sizes_;
};

TEST_F(SitecheckChunksTest, ARightSitePasses) {
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  Outcome outcome = run_with({nginx.url(), "--objects"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The number of distinct chunks, which SetUp made sure is below the number of places in the
  // list.
  EXPECT_EQ(outcome.out, summary() + checked(distinct_chunks(), "all right"));
  EXPECT_EQ(outcome.err, "");
  // The list publish made is the chunker's cuts, byte for byte.
  EXPECT_EQ(vn_update::to_hex(vn_sys::Sha256::of(list_text())), list().sha256);
}

TEST_F(SitecheckChunksTest, FindsChunksThatAreNotRight) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string line;  // after "sitecheck: "
    std::size_t chunks;  // checked
  };
  const std::string list_name = "game/objects/" + list().sha256 + ".bin";
  // The first two chunks swapped: the right size, other bytes.
  const std::string big = read(build() / "data" / "big.pak");
  // The file that the swapped list describes: chunk 1, chunk 0, then the rest. Its hash is the one
  // the error has to show.
  const std::string swapped = big.substr(sizes_[0], sizes_[1]) + big.substr(0, sizes_[0]) +
                              big.substr(sizes_[0] + sizes_[1]);
  std::string swapped_list = list_text();
  // Offsets of the first, second and third chunk line. The first begins after the header line, and
  // each of the others after the newline of the one before.
  const std::size_t first = swapped_list.find('\n') + 1;
  const std::size_t second = swapped_list.find('\n', first) + 1;
  const std::size_t third = swapped_list.find('\n', second) + 1;
  // Header, second line, first line, rest: the sizes still add up to the file's, so the list reads
  // and the fault shows when the file is hashed.
  swapped_list = swapped_list.substr(0, first) + swapped_list.substr(second, third - second) +
                 swapped_list.substr(first, second - first) + swapped_list.substr(third);
  const std::string swapped_name =
      "game/objects/" + vn_update::to_hex(vn_sys::Sha256::of(swapped_list)) + ".bin";
  std::string short_list = list_text();
  // Starts the search before the final newline, so it finds the end of the line before the last.
  // With "a\nb\n", of size 4, it starts at 2, finds 1 and erases from 2, leaving "a\n".
  short_list.erase(short_list.rfind('\n', short_list.size() - 2) + 1);
  const std::string short_name = "game/objects/" + vn_update::to_hex(vn_sys::Sha256::of(short_list)) + ".bin";
  const std::uint64_t bytes = entry("data/big.pak").bytes;
  const std::size_t distinct = distinct_chunks();
  // The loop below moves this to the first chunk that occurs more than once.
  std::size_t again = 0;  // a chunk the file has more than once
  while (std::count(chunks_.begin(), chunks_.end(), chunks_[again]) == 1) ++again;

  // `chunks` is 0 where the list cannot be used, as its chunks are then not known. A damaged or
  // deleted chunk still counts, because the number comes from the list and not from the downloads.
  const std::vector<Case> cases{
      {"a byte of a chunk changed",
       [&] {
         std::string packed = read(chunk_object(1));
         packed.back() = static_cast<char>(packed.back() ^ 0x55);  // in the Adler-32
         write_text(chunk_object(1), packed);
       },
       "the chunk game/objects/" + chunks_[1] + ".bin of data/big.pak does not inflate (checksum)",
       distinct},
      // Fetched and proved once, and so reported once.
      {"a byte of a chunk that comes again changed",
       [&] {
         // The object serves several places in the file, so this one change would damage all of
         // them.
         std::string packed = read(chunk_object(again));
         packed.back() = static_cast<char>(packed.back() ^ 0x55);
         write_text(chunk_object(again), packed);
       },
       "the chunk game/objects/" + chunks_[again] + ".bin of data/big.pak does not inflate (checksum)",
       distinct},
      {"a chunk deleted", [&] { ASSERT_TRUE(vn_sys::remove_file(chunk_object(0))); },
       "the website does not have the chunk game/objects/" + chunks_[0] + ".bin of data/big.pak yet",
       distinct},
      {"a byte of the chunk list changed",
       [&] {
         // Breaks the list's own object, so the check ends for this file before any chunk is asked
         // for.
         std::string packed = read(list_object());
         packed.back() = static_cast<char>(packed.back() ^ 0x55);
         write_text(list_object(), packed);
       },
       "the chunk list " + list_name + " of data/big.pak does not inflate (checksum)", 0},
      // The list's own rules, in the launcher's words.
      {"a chunk list short of the file's last chunk", [&] { replace_list(short_list); },
       "the chunk list " + short_name + " of data/big.pak: the chunks are " +
           std::to_string(bytes - sizes_.back()) + " bytes, the file " + std::to_string(bytes),
       0},
      {"a chunk list whose chunks make another file", [&] { replace_list(swapped_list); },
       "the chunks of data/big.pak, in the order of " + swapped_name + ", make another file (SHA-256 " +
           vn_update::to_hex(vn_sys::Sha256::of(swapped)) + ", not " + entry("data/big.pak").sha256 + ")",
       distinct},
  };
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const Outcome outcome = run_with({nginx.url(), "--objects"});
    EXPECT_EQ(outcome.exit_code, 4);
    // One problem in each case: a file with a bad chunk is not reported a second time for its
    // hash.
    EXPECT_EQ(outcome.out, summary() + checked(c.chunks, "1 not right"));
    EXPECT_EQ(outcome.err, "sitecheck: " + c.line + "\n");
    // Back to the published site for the next case.
    ASSERT_TRUE(run_publish());
  }
}

// A format-2 site whose file list is in pages of a few files each.
class SitecheckPagesTest : public SitecheckTest {
 protected:
  // Adds 24 small files, f10 to f33; starting at 10 keeps two digits in each name, so sorting by
  // name is sorting by number. The page rule is set low enough for so small a list to be split,
  // and has to be set before the base SetUp publishes.
  void SetUp() override {
    for (int i = 0; i < 24; ++i) add("data/f" + std::to_string(10 + i) + ".txt", "file " + std::to_string(i));
    format_ = 2;
    pages_.above_bytes = 1024;
    pages_.least_files = 1;
    pages_.early_bits = pages_.late_bits = 2;
    SitecheckTest::SetUp();
    // The damage test works on a page after the first and on the one behind it, so it needs at
    // least three.
    ASSERT_GE(manifest_.pages.size(), 3u);
    vn_update::Unpacker unpacker;
    // A paged manifest names no files by itself. This reads them from the site folder into
    // `manifest_`, which summary(), entry() and page_text() draw on.
    const auto read = publish::read_folder_pages(site(), manifest_, unpacker);
    ASSERT_TRUE(read) << read.error().text();
  }

  [[nodiscard]] std::string page_name(std::size_t index) const {
    return "the page game/objects/" + manifest_.pages[index].sha256 + ".bin of the manifest";
  }
  [[nodiscard]] fs::path page_object(std::size_t index) const {
    return site() / "game" / "objects" / (manifest_.pages[index].sha256 + ".bin");
  }

  // Puts a page with this text on the site in place of page `index`, and a
  // manifest that names its object by `name` (another text's SHA-256 and
  // size, or its own).
  void replace_page(std::size_t index, const std::string& text, const vn_update::PageRef& name) {
    // The object's file name is taken from `name` and not from the text, so a page can be stored
    // under a hash that is not its own.
    const fs::path object = site() / "game" / "objects" / (name.sha256 + ".bin");
    const auto packed = publish::pack_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), object);
    ASSERT_TRUE(packed) << packed.error().text();
    vn_update::Manifest manifest = manifest_;
    manifest.pages[index] = name;
    // The packed size is that of the object just written, whatever `name` said, so a size mismatch
    // cannot hide the fault under test.
    manifest.pages[index].packed = *packed;
    // The files were read from the pages in SetUp; the manifest written here is to name its pages
    // and not the files.
    manifest.files.clear();
    write_text(site() / "game" / "manifest.json", vn_update::write_manifest(manifest));
  }

  // The text of page `index` as publish wrote it, or of its first `count` files.
  [[nodiscard]] std::string page_text(std::size_t index, std::size_t count) const {
    // Files lie in page order, so a page starts after the counts of those before it: with counts
    // of 3 and 2, page 2 starts at file 5.
    std::size_t first = 0;
    for (std::size_t i = 0; i < index; ++i) first += manifest_.pages[i].count;
    return vn_update::write_page(std::span(manifest_.files).subspan(first, count));
  }
};

TEST_F(SitecheckPagesTest, ARightSiteReadsItsPages) {
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  Outcome outcome = run_with({nginx.url()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, summary());
  EXPECT_EQ(outcome.err, "");
  outcome = run_with({nginx.url(), "--objects"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // Pages are named in the "checked" line just with --objects; the summary line gives their number
  // in both runs.
  EXPECT_EQ(outcome.out, summary() + "checked " + std::to_string(object_count(manifest_)) + " objects, " +
                             std::to_string(manifest_.pages.size()) + " pages and Varnel.exe: all right\n");
  EXPECT_EQ(outcome.err, "");
}

// Without its pages the site names no files: a page that is not right is
// the one problem reported.
TEST_F(SitecheckPagesTest, FindsPagesThatAreNotRight) {
  // A page of more than one file, `at`; the cases damage it and its neighbours.
  std::size_t at = 1;
  while (at + 1 < manifest_.pages.size() && manifest_.pages[at].count < 2) ++at;
  // The loop can also end without a match, at the last page, so the choice is checked again. The
  // cases need a page that can lose a file and a page after it.
  ASSERT_TRUE(at + 1 < manifest_.pages.size() && manifest_.pages[at].count >= 2);
  const std::uint64_t count = manifest_.pages[at].count;
  // With its last file left out: a text of its own, named rightly.
  const std::string short_text = page_text(at, count - 1);
  // Hash and size are those of the short text, while the count is still the full one, so the page
  // unpacks rightly and then breaks the count rule. The packed size of 0 is filled in by
  // replace_page.
  const vn_update::PageRef short_page{vn_update::to_hex(vn_sys::Sha256::of(short_text)), short_text.size(), 0,
                                      count};
  // With one digit of a SHA-256 changed: the size and packed size the
  // manifest names, but another text than its SHA-256.
  std::string other_text = page_text(at, count);
  // The searched text is 11 characters long, so this is the first digit of the page's first
  // SHA-256.
  const std::size_t digit = other_text.find("\"sha256\": \"") + 11;
  // Picks a digit that differs from the one there, so the text is sure to change and stays valid
  // hex of the same length.
  other_text[digit] = other_text[digit] == '0' ? '1' : '0';

  // Pages are named in two ways: by their object where the object is wrong, and by a number
  // counted from 1 where a manifest rule is broken, so index 1 is "page 2".
  const struct {
    std::string name;
    std::function<void()> damage;
    std::string line;  // after "sitecheck: "
  } cases[] = {
      {"a page deleted", [&] { ASSERT_TRUE(vn_sys::remove_file(page_object(at + 1))); },
       "the website does not have " + page_name(at + 1) + " yet"},
      {"a page whose object is another text", [&] { replace_page(at, other_text, manifest_.pages[at]); },
       page_name(at) + " inflates to another file"},
      {"a page cut short", [&] { write_text(page_object(0), read(page_object(0)).substr(1)); },
       page_name(0) + " is " + std::to_string(manifest_.pages[0].packed - 1) + " bytes, not " +
           std::to_string(manifest_.pages[0].packed)},
      // The launcher's own rules, in its words.
      {"a page of fewer files than the manifest names", [&] { replace_page(at, short_text, short_page); },
       "the website's manifest: page " + std::to_string(at + 1) + ": " + std::to_string(count - 1) +
           " files, not the " + std::to_string(count) + " the manifest names"},
  };
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // Run without and with --objects: the pages are read along with the manifest, before the two
    // ways part, so both have to give the same answer.
    for (const std::string_view objects : {"", "--objects"}) {
      const Outcome outcome = objects.empty() ? run_with({nginx.url()}) : run_with({nginx.url(), std::string(objects)});
      EXPECT_EQ(outcome.exit_code, 4);
      // Not even the summary is printed, as the files it would count are not known.
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "sitecheck: " + c.line + "\n");
    }
    // Back to the published site for the next case, over a manifest that
    // publish itself cannot read.
    ASSERT_TRUE(vn_sys::remove_file(site() / "game" / "manifest.json"));
    ASSERT_TRUE(run_publish());
  }
}

// Needs no server, since each of these is refused before the first request.
TEST(Sitecheck, RefusesABadCommandLine) {
  vn_sys::testing::TempFolder folder;
  write_text(folder / "empty.pem", "no certificate here\n");
  const std::string empty_pem = vn_sys::path_text(folder / "empty.pem");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first rows break this program's own rules. Plain http to another host and an address with
  // "?" are refused by the launcher's rule, which is why that message speaks of --base. In the
  // last row the anchors file can be read but holds no certificate.
  const std::vector<Case> cases{
      {{}, "BASE_URL is missing"},
      {{"--objects"}, "BASE_URL is missing"},
      {{"http://127.0.0.1/", "http://127.0.0.1/b/"}, "one address too many: http://127.0.0.1/b/"},
      {{"http://127.0.0.1/", "--bogus"}, "unknown option --bogus"},
      {{"http://127.0.0.1/", "--objects", "--objects"}, "--objects is given twice"},
      {{"http://127.0.0.1/", "--anchors"}, "--anchors needs a value"},
      {{"http://127.0.0.1/game"}, "http://127.0.0.1/game does not end with /"},
      {{"http://example.com/"}, "plain http only on this PC"},
      {{"https://example.com/?a/"}, "https://example.com/?a/ is no folder: no ? or # in --base"},
      {{"https://example.com/", "--anchors", empty_pem}, "--anchors " + empty_pem + ": no certificate in it"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_with(c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.error;
    // The error, an empty line and the whole usage text, all on standard error.
    EXPECT_EQ(outcome.err, "sitecheck: " + c.error + "\n\n" + std::string(usage()));
    EXPECT_EQ(outcome.out, "");
  }
  const Outcome help = run_with({"--help"});
  // Asking for help is no error: the same text, but on standard output and with 0.
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, usage());
}

TEST(Sitecheck, ReadsPemCertificates) {
  // Not real certificates: pem_certificates decodes the text and does not look inside. Three bytes
  // need no padding and five need one '=', so both endings are covered.
  const std::vector<std::uint8_t> one{0x30, 0x82, 0x01}, two{0x30, 0x03, 0x02, 0x01, 0x00};
  // Text around and between the certificates is passed over.
  const auto both = pem_certificates("subject=x\n" + pem(one) + "\r\n" + pem(two));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, (std::vector<std::vector<std::uint8_t>>{one, two}));
  const auto real = pem_certificates(pem(vn_test::test_ca_der()));
  ASSERT_TRUE(real) << real.error();
  // The real certificate is long enough to run over several lines of base64, which the short ones
  // are not.
  EXPECT_EQ(*real, std::vector<std::vector<std::uint8_t>>{vn_test::test_ca_der()});

  // One fault in a row: nothing there, no END line, a character outside the alphabet, a missing
  // '=', a '=' in the wrong place, an empty body. Certificates are counted from 1, and the third
  // row shows that a bad second one refuses the text although the first is right.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"", "no certificate in it"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n", "certificate 1 has no END line"},
      {pem(one) + "-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----\n",
       "certificate 2 is not base64"},
      {"-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n", "certificate 1 is not base64"},
      {"-----BEGIN CERTIFICATE-----\nM=II\n-----END CERTIFICATE-----\n", "certificate 1 is not base64"},
      {"-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n", "certificate 1 is not base64"},
  };
  for (const auto& r : refused) {
    const auto certificates = pem_certificates(r.text);
    ASSERT_FALSE(certificates) << r.text;
    EXPECT_EQ(certificates.error(), r.error) << r.text;
  }
}

// The built program, as a maker runs it: its exit codes reach the shell.
TEST_F(SitecheckTest, TheProgramItself) {
  vn_test::Nginx nginx = vn_test::Nginx::start(site());
  ASSERT_NE(nginx.port(), 0);
  // Starts the built program and waits for it. If it cannot be started or waited for, the result
  // is 255, which no expectation below asks for.
  const auto exit_code = [](const std::vector<std::string>& args) {
    vn_sys::Command command;
    command.program = VARNEL_SITECHECK;
    for (const auto& arg : args) command.arg(arg);
    // Just the exit code is compared here; the texts are covered by the tests that call `run`.
    command.output = vn_sys::ChildOutput::Discard;
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process) << (process ? "" : process.error().text());
    // Spelled as a 32-bit value because the returns of a lambda without a declared type must all
    // agree.
    if (!process) return std::uint32_t{255};
    const auto code = process->wait();
    EXPECT_TRUE(code);
    return code.value_or(255);
  };
  EXPECT_EQ(exit_code({nginx.url(), "--objects"}), 0u);
  EXPECT_EQ(exit_code({"--bogus"}), 1u);
  // Removes the object under the running server, so the same command that gave 0 above now has to
  // give 4.
  ASSERT_TRUE(vn_sys::remove_file(object("data/level.txt")));
  EXPECT_EQ(exit_code({nginx.url(), "--objects"}), 4u);
}

}  // namespace
}  // namespace sitecheck
