/*
 * Pins down how manifests are parsed, peeked at, validated and written, down to the exact refusal
 * texts. Most tests are tables: each row gives an input, or a change to a valid manifest, and the
 * text expected, with an empty string standing for acceptance. Rows often hold two faults at once,
 * so they fix which rule is reported first. The paged tests follow a longer path, where the
 * manifest is parsed first, then add_page takes the page texts by index, and validate_manifest
 * accepts the whole only after the last page.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "sys/sha256.h"
#include "update/hash.h"

namespace vn_update {
namespace {

// 64 lower-case hex digits, the form validation asks of a sha256. The two values differ so that a
// file's hash and the launcher's or a chunk list's can't be swapped unnoticed.
const std::string k_sha_a(64, 'a');
const std::string k_sha_b(64, 'b');

// Entries made here share one sha256, so tests tell them apart by path and sizes. The default
// sizes satisfy the packed-size rule, which lets a test name just the field it is about.
FileEntry file(std::string path, std::uint64_t bytes = 100, std::uint64_t packed = 50) {
  return FileEntry{std::move(path), bytes, k_sha_a, packed};
}

// A manifest that passes validation as it stands; the tables break one or two things in it. Its
// files must stay in byte order ('G' is 71, 'd' is 100) and the game must be one of them, or rows
// would fail for a reason they don't test.
Manifest sample() {
  Manifest m;
  m.version = "1.0.14";
  m.build = "7f3a-2";
  m.number = 12;
  m.date = "2024-05-01";
  m.game = "Game.exe";
  m.launcher = LauncherEntry{"Varnel.exe", "1.0.14", 4096, k_sha_b};
  m.files = {file("Game.exe"), file("data/a.pak")};
  return m;
}

// A manifest text whose top-level members are given as JSON text.
std::string manifest_text(const std::string& members) {
  return "{" + members + "}";
}

// Built from k_sha_a, so it must stay below it: globals in one source file are initialized from
// top to bottom.
const std::string k_files =
    R"("files": [{"path": "Game.exe", "bytes": 1, "sha256": ")" + k_sha_a + R"(", "packed": 1}])";
const std::string k_launcher = R"("launcher": {"file": "Varnel.exe", "version": "1.1", "bytes": 9, "sha256": ")" +
                               k_sha_b + R"("})";

// Folds success and refusal into one string, so a single EXPECT_EQ checks both that a text is
// accepted and why it is refused.
std::string result_text(const std::expected<Manifest, ManifestError>& result) {
  return result ? std::string() : result.error().text();
}

// A format that is missing or not an unsigned integer gives the same refusal, and an unsupported
// format is reported before missing keys. A duplicate key comes earlier still: the row with format
// 3 and two "x" keys is refused for the duplicate.
TEST(ParseManifest, RefusesInOrder) {
  const std::string base = R"("version": "1.0", "build": "b", "game": "Game.exe", )" + k_files;
  // Null counts as absent for the launcher but is refused for the date, so optional keys don't all
  // treat it alike. The number rows sit on both sides of the 32-bit limit: 4294967295 reads,
  // 4294967296 is refused.
  const struct {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {manifest_text(R"("format": 1, )" + base), ""},
      {manifest_text(base), "not a manifest: no format"},
      {manifest_text(R"("format": "1", )" + base), "not a manifest: no format"},
      {manifest_text(R"("format": -1, )" + base), "not a manifest: no format"},
      {manifest_text(R"("format": 1.0, )" + base), "not a manifest: no format"},
      {manifest_text(R"("format": null, )" + base), "not a manifest: no format"},
      {"[1]", "not a manifest: no format"},
      {manifest_text(R"("format": 2, )" + base), ""},
      {manifest_text(R"("format": 3, )" + base), "format 3: a newer launcher reads it"},
      {manifest_text(R"("format": 0, )" + base), "format 0: a newer launcher reads it"},
      {manifest_text(R"("format": 3, "x": 1, "x": 2)"), "not a manifest: duplicate key \"x\""},
      {manifest_text(R"("format": 1, "version": "1.0", "build": "b", )" + k_files),
       "not a manifest: missing key \"game\""},
      {manifest_text(R"("format": 1, "number": 4294967296, )" + base),
       "not a manifest: key \"number\" is over 4294967295"},
      {manifest_text(R"("format": 1, "number": 4294967295, )" + base), ""},
      {manifest_text(R"("format": 1, "date": null, )" + base), "not a manifest: key \"date\" is not a text"},
      {manifest_text(R"("format": 1, "campaign": "yes", )" + base),
       "not a manifest: key \"campaign\" is not true or false"},
      {manifest_text(R"("format": 1, "launcher": 5, )" + base),
       "not a manifest: key \"launcher\" is not an object"},
      {manifest_text(R"("format": 1, "launcher": {"file": "V.exe"}, )" + base),
       "not a manifest: missing key \"launcher.version\""},
      {manifest_text(R"("format": 1, "launcher": null, "unknown": [{}], )" + base), ""},
      {manifest_text(R"("format": 1, "version": "1.0", "build": "b", "game": "Game.exe", )"
                     R"("files": [{"path": "Game.exe", "bytes": 1, "packed": 1}])"),
       "not a manifest: missing key \"files[0].sha256\""},
      {manifest_text(R"("format": 1, "version": "1.0", "build": "b", "game": "Game.exe", )"
                     R"("files": [{"path": "Game.exe", "bytes": -1, "sha256": "", "packed": 1}])"),
       "not a manifest: key \"files[0].bytes\" is not an unsigned integer"},
      {manifest_text(R"("format": 1, "version": " 1.0", "build": "b", "game": "Game.exe", )" + k_files),
       "\" 1.0\" is not a version"},
      {manifest_text(R"("format": 1, "version": "1.0", "build": "b", "game": "game.exe", )" + k_files),
       "the game \"game.exe\" is not among the files"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(parse_manifest(c.text)), c.error) << c.text;
  // Four ways to fail as JSON: cut off, empty, a second value after the first, and a byte that is
  // not UTF-8. Only the start of the message is compared, since the rest depends on where the
  // parser stopped.
  for (const char* broken : {"{\"format\": 1,", "", "{} {}", "{\"format\": 1, \"version\": \"\xff\"}"}) {
    EXPECT_TRUE(result_text(parse_manifest(broken)).starts_with("not a manifest: parse error at "))
        << broken;
  }
}

TEST(ParseManifest, ReadsUpToOneMebibyte) {
  std::string text = manifest_text(R"("format": 1, "version": "1.0", "build": "b", "game": "Game.exe", )" + k_files);
  // Spaces after the closing brace are legal JSON, so the text grows to exactly 1048576 bytes
  // without changing what it says. One more space then crosses the limit, and size is the only
  // thing that can be refused.
  text.append(1048576 - text.size(), ' ');
  EXPECT_TRUE(parse_manifest(text));
  EXPECT_TRUE(peek_manifest(text));
  text += ' ';
  EXPECT_EQ(result_text(parse_manifest(text)), "the manifest is 1048577 bytes, over 1 MiB");
  EXPECT_EQ(peek_manifest(text).error().text(), "the manifest is 1048577 bytes, over 1 MiB");
}

// The absent number, date and campaign are written out with their defaults, while an absent
// launcher leaves no key at all. The full text also fixes key order, indentation and the final
// newline, so any change of layout shows up here.
TEST(ParseManifest, OptionalKeysTakeTheirDefaultsAndAreWrittenBack) {
  const auto manifest = parse_manifest(
      manifest_text(R"("format": 1, "version": "1.0", "build": "b", "game": "Game.exe", )" + k_files));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->number, 0u);
  EXPECT_EQ(manifest->date, "");
  EXPECT_FALSE(manifest->campaign);
  EXPECT_EQ(manifest->launcher, std::nullopt);
  EXPECT_EQ(write_manifest(*manifest),
            "{\n"
            "  \"format\": 1,\n"
            "  \"version\": \"1.0\",\n"
            "  \"build\": \"b\",\n"
            "  \"number\": 0,\n"
            "  \"date\": \"\",\n"
            "  \"campaign\": false,\n"
            "  \"game\": \"Game.exe\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"Game.exe\",\n"
            "      \"bytes\": 1,\n"
            "      \"sha256\": \"" + k_sha_a + "\",\n"
            "      \"packed\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The files go in as b, Game, a and come out as Game.exe, data/a.pak, data/b.pak, which is byte
// order with upper case first. The writer does the sorting, so callers need not.
TEST(WriteManifest, SortsFilesAndReadsBackEqual) {
  Manifest m = sample();
  m.campaign = true;
  // The quotes inside the date check that text is escaped on the way out and restored on the way
  // in.
  m.date = "May \"1\"";
  m.files = {file("data/b.pak", 7, 9), file("Game.exe"), file("data/a.pak", 0, 1)};
  const std::string text = write_manifest(m);
  EXPECT_EQ(text,
            "{\n"
            "  \"format\": 1,\n"
            "  \"version\": \"1.0.14\",\n"
            "  \"build\": \"7f3a-2\",\n"
            "  \"number\": 12,\n"
            "  \"date\": \"May \\\"1\\\"\",\n"
            "  \"campaign\": true,\n"
            "  \"game\": \"Game.exe\",\n"
            "  \"launcher\": {\n"
            "    \"file\": \"Varnel.exe\",\n"
            "    \"version\": \"1.0.14\",\n"
            "    \"bytes\": 4096,\n"
            "    \"sha256\": \"" + k_sha_b + "\"\n"
            "  },\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"Game.exe\",\n"
            "      \"bytes\": 100,\n"
            "      \"sha256\": \"" + k_sha_a + "\",\n"
            "      \"packed\": 50\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"data/a.pak\",\n"
            "      \"bytes\": 0,\n"
            "      \"sha256\": \"" + k_sha_a + "\",\n"
            "      \"packed\": 1\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"data/b.pak\",\n"
            "      \"bytes\": 7,\n"
            "      \"sha256\": \"" + k_sha_a + "\",\n"
            "      \"packed\": 9\n"
            "    }\n"
            "  ]\n"
            "}\n");
  const auto back = parse_manifest(text);
  ASSERT_TRUE(back) << back.error().text();
  // Texts are compared rather than manifests, because m still holds its files in the unsorted
  // order and would not equal what was read back.
  EXPECT_EQ(write_manifest(*back), text);

  // An empty list is written as [] on one line. The writer does not validate: this manifest names
  // a game that is not among its files, and is still written.
  Manifest empty = sample();
  empty.files.clear();
  EXPECT_NE(write_manifest(empty).find("  \"files\": []\n}\n"), std::string::npos);
}

// Peeking needs only a format, a version and, if present, a sound launcher entry. It accepts
// formats 0 and 3, which parse_manifest refuses, and passes over "files" even when that is a text
// instead of a list.
TEST(PeekManifest, ReadsFormatVersionAndLauncherOnly) {
  const struct {
    std::string text;
    std::string error;
    // In rows that expect an error, format and launcher are fillers: the loop moves on before
    // comparing them.
    std::uint64_t format;
    bool launcher;
  } cases[] = {
      {manifest_text(R"("format": 3, "version": "1.2", "files": "changed", )" + k_launcher), "", 3, true},
      {manifest_text(R"("format": 0, "version": "1.2")"), "", 0, false},
      {manifest_text(R"("format": 1, "version": "1.2", "launcher": null)"), "", 1, false},
      {manifest_text(R"("format": "1", "version": "1.2")"), "not a manifest: no format", 0, false},
      {manifest_text(R"("format": 3)"), "not a manifest: no version", 0, false},
      {manifest_text(R"("format": 3, "version": 1.2)"), "not a manifest: no version", 0, false},
      {manifest_text(R"("format": 3, "version": "1.2 ")"), "\"1.2 \" is not a version", 0, false},
      {manifest_text(R"("format": 3, "version": "1.2", "launcher": [])"),
       "the launcher: key \"launcher\" is not an object", 0, false},
      {manifest_text(R"("format": 3, "version": "1.2", "launcher": {"file": "V.exe", "version": "1"})"),
       "the launcher: missing key \"launcher.bytes\"", 0, false},
      {manifest_text(R"("format": 3, "version": "1.2", )"
                     R"("launcher": {"file": "V.exe", "version": "1", "bytes": 0, "sha256": ")" +
                     k_sha_a + "\"}"),
       "the launcher: 0 bytes", 0, false},
  };
  for (const auto& c : cases) {
    const auto peek = peek_manifest(c.text);
    EXPECT_EQ(peek ? std::string() : peek.error().text(), c.error) << c.text;
    if (!peek) continue;
    EXPECT_EQ(peek->format, c.format);
    EXPECT_EQ(peek->version, "1.2");
    EXPECT_EQ(peek->launcher.has_value(), c.launcher);
  }
  // The same members go through both readers: peeking yields the launcher entry, while parsing
  // refuses format 3. This difference lets the launcher entry be read from a manifest whose other
  // contents cannot be.
  const auto peek = peek_manifest(manifest_text(R"("format": 3, "version": "1.2", )" + k_launcher));
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->launcher, (LauncherEntry{"Varnel.exe", "1.1", 9, k_sha_b}));
  EXPECT_EQ(parse_manifest(manifest_text(R"("format": 3, "version": "1.2", )" + k_launcher)).error().text(),
            "format 3: a newer launcher reads it");
}

// The checks run from the format through version, build and launcher to the files and then the
// game. Several rows plant a later fault beside the earlier one, such as version "x" under format
// 3, to show that the earlier is reported.
TEST(ValidateManifest, RulesInOrder) {
  using Change = std::function<void(Manifest&)>;
  // 256 x 1048576, the largest size allowed for the launcher or one file. Both limits are
  // inclusive, so the rows use this value and one byte more.
  const std::uint64_t mib256 = 268435456;
  // The packed rows agree with a limit of size + size/8 + 1024: 800 bytes allow 800 + 100 + 1024 =
  // 1924, and 1925 is refused; an empty file allows 1024. In "prefix first" the order fault wins
  // over the repeated "a.txt", and in "case only" the two names clash although Game.exe stands
  // between them.
  const struct {
    const char* what;
    Change change;
    std::string error;  // empty: valid
  } cases[] = {
      {"sample", [](Manifest&) {}, ""},
      {"format", [](Manifest& m) { m.format = 3; m.version = "x"; }, "format 3: a newer launcher reads it"},
      {"version", [](Manifest& m) { m.version = "1.0.x"; m.build = ""; }, "\"1.0.x\" is not a version"},
      {"empty build", [](Manifest& m) { m.build = ""; }, "\"\" is not a build (1 to 40 of 0-9 A-Z a-z -)"},
      {"long build", [](Manifest& m) { m.build = std::string(41, 'a'); },
       "\"" + std::string(41, 'a') + "\" is not a build (1 to 40 of 0-9 A-Z a-z -)"},
      {"build 40", [](Manifest& m) { m.build = std::string(40, 'a'); }, ""},
      {"build char", [](Manifest& m) { m.build = "a_b"; }, "\"a_b\" is not a build (1 to 40 of 0-9 A-Z a-z -)"},
      {"launcher folder", [](Manifest& m) { m.launcher->file = "bin/V.exe"; m.launcher->bytes = 0; },
       "the launcher: \"bin/V.exe\" is not a file name"},
      {"launcher device", [](Manifest& m) { m.launcher->file = "nul.exe"; },
       "the launcher: \"nul.exe\" is not a file name"},
      {"launcher version", [](Manifest& m) { m.launcher->version = "v2"; }, "the launcher: \"v2\" is not a version"},
      {"launcher sha", [](Manifest& m) { m.launcher->sha256 = std::string(64, 'A'); },
       "the launcher: the sha256 is not 64 lower-case hex"},
      {"launcher 0 bytes", [](Manifest& m) { m.launcher->bytes = 0; }, "the launcher: 0 bytes"},
      {"launcher big", [=](Manifest& m) { m.launcher->bytes = mib256 + 1; }, "the launcher: 268435457 bytes"},
      {"launcher 256 MiB", [=](Manifest& m) { m.launcher->bytes = mib256; }, ""},
      {"bad path", [](Manifest& m) { m.files.push_back(file("data//c")); }, "\"data//c\": an empty part"},
      {"upper case first", [](Manifest& m) { m.files = {file("B.txt"), file("Game.exe"), file("a.txt")}; }, ""},
      {"listed before", [](Manifest& m) { m.files = {file("Game.exe"), file("a.txt"), file("A.txt")}; },
       "\"a.txt\" is listed before \"A.txt\" but sorts after it"},
      {"prefix first", [](Manifest& m) { m.files = {file("Game.exe"), file("a.txt"), file("a"), file("a.txt")}; },
       "\"a.txt\" is listed before \"a\" but sorts after it"},
      {"same path", [](Manifest& m) { m.files = {file("Game.exe"), file("Game.exe")}; },
       "\"Game.exe\" and \"Game.exe\" are one file on Windows"},
      {"case only", [](Manifest& m) { m.files = {file("A.txt"), file("Game.exe"), file("a.txt")}; },
       "\"A.txt\" and \"a.txt\" are one file on Windows"},
      {"sha before name of next", [](Manifest& m) { m.files[0].sha256 = k_sha_a.substr(1); m.files[1].path = ""; },
       "\"Game.exe\": the sha256 is not 64 lower-case hex"},
      {"too big", [=](Manifest& m) { m.files[1].bytes = mib256 + 1; m.files[1].packed = 0; },
       "\"data/a.pak\" is 268435457 bytes, over 256 MiB"},
      {"packed 0", [](Manifest& m) { m.files[1].packed = 0; },
       "\"data/a.pak\": a packed size of 0 bytes does not fit the file"},
      {"empty packed 1", [](Manifest& m) { m.files[1] = file("data/a.pak", 0, 1); }, ""},
      {"empty packed 1024", [](Manifest& m) { m.files[1] = file("data/a.pak", 0, 1024); }, ""},
      {"empty packed 1025", [](Manifest& m) { m.files[1] = file("data/a.pak", 0, 1025); },
       "\"data/a.pak\": a packed size of 1025 bytes does not fit the file"},
      {"800 packed 1924", [](Manifest& m) { m.files[1] = file("data/a.pak", 800, 1924); }, ""},
      {"800 packed 1925", [](Manifest& m) { m.files[1] = file("data/a.pak", 800, 1925); },
       "\"data/a.pak\": a packed size of 1925 bytes does not fit the file"},
      {"4 GiB", [=](Manifest& m) {
         // Game.exe comes first because 'G' sorts before 'f' in byte order.
         m.files = {file("Game.exe")};
         // Starting at 10 gives f10 to f25, all with two digits, so that counting order is also
         // sorting order. Sixteen files of 268435456 bytes make 4294967296, exactly 4 GiB.
         for (int i = 0; i < 16; ++i) m.files.push_back(file("f" + std::to_string(10 + i), mib256, 1));
         // Takes the default 100 bytes out of the sum, which leaves the total on the limit and
         // still allowed.
         m.files[0].bytes = 0;
       }, ""},
      {"over 4 GiB", [=](Manifest& m) {
         // This single byte on top of the sixteen full files is what takes the total over 4 GiB.
         m.files = {file("Game.exe", 1)};
         for (int i = 0; i < 16; ++i) m.files.push_back(file("f" + std::to_string(10 + i), mib256, 1));
       }, "the files are over 4 GiB in all"},
      {"file and folder", [](Manifest& m) { m.files = {file("Data"), file("Game.exe"), file("data/x.pak")}; },
       "\"Data\" is a file and a folder of \"data/x.pak\""},
      {"first folder path", [](Manifest& m) {
         // Both "A/b/c" and "a/b/d" lie in the folder that "a/B" names once case is ignored. The
         // message must name the one listed first, even though it stands before the file and its
         // case differs.
         m.files = {file("A/b/c"), file("Game.exe"), file("a/B"), file("a/b/d")};
       }, "\"a/B\" is a file and a folder of \"A/b/c\""},
      {"game in its case", [](Manifest& m) { m.files[0].path = "Game.EXE"; m.game = "Game.EXE"; }, ""},
      {"game in other case", [](Manifest& m) { m.game = "game.exe"; }, "the game \"game.exe\" is not among the files"},
      {"game missing", [](Manifest& m) { m.game = "data/b.exe"; }, "the game \"data/b.exe\" is not among the files"},
      {"game no exe", [](Manifest& m) { m.game = "data/a.pak"; }, "the game \"data/a.pak\" is not an .exe"},
  };
  for (const auto& c : cases) {
    // A fresh sample for each row, so that one row's change cannot reach the next.
    Manifest m = sample();
    c.change(m);
    const auto error = validate_manifest(m);
    EXPECT_EQ(error ? error->text() : std::string(), c.error) << c.what;
  }
}

// Format 2: a file may name its chunk list. The text members are as in
// format 1, in the same order, so a format-1 launcher's peek reads it.
TEST(ParseManifest, FormatTwoReadsChunkListsAndWritesThemBack) {
  // 154 bytes lies within the allowed 85 to 5308432, and 120 packed fits it, so this list is valid
  // and the refusal rows below each vary from it.
  const std::string chunks = R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 154, "packed": 120})";
  // Puts extra members after "packed" in the only file entry; the caller supplies the leading
  // comma.
  const auto file_with = [](const std::string& extra) {
    return R"("files": [{"path": "Game.exe", "bytes": 300000, "sha256": ")" + k_sha_a +
           R"(", "packed": 9000)" + extra + "}]";
  };
  const std::string top = R"("format": 2, "version": "1.0", "build": "b", "game": "Game.exe", )";
  const auto read = parse_manifest(manifest_text(top + file_with(", " + chunks)));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->files[0].chunks, (ChunkListRef{k_sha_b, 154, 120}));
  const std::string text = write_manifest(*read);
  // Fixes the place of the chunk list: nested in the file's entry, after "packed", with its own
  // keys in the order sha256, bytes, packed.
  EXPECT_NE(text.find("      \"packed\": 9000,\n"
                      "      \"chunks\": {\n"
                      "        \"sha256\": \"" + k_sha_b + "\",\n"
                      "        \"bytes\": 154,\n"
                      "        \"packed\": 120\n"
                      "      }\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(parse_manifest(text), read);
  // What a launcher that reads only format 1 looks at is where it was.
  const auto peek = peek_manifest(text);
  ASSERT_TRUE(peek) << peek.error().text();
  EXPECT_EQ(peek->format, 2u);
  EXPECT_EQ(peek->version, "1.0");
  // Format 1 has no chunk lists: the key is not read, as any unknown key.
  const auto format1 = parse_manifest(manifest_text(R"("format": 1, )" + top.substr(13) + file_with(", " + chunks)));
  ASSERT_TRUE(format1) << format1.error().text();
  EXPECT_EQ(format1->files[0].chunks, std::nullopt);

  // A null list counts as absent. The size rows stand one byte outside each end of the range, and
  // 1198 is one over what 154 bytes allow: 154 + 19 + 1024 = 1197.
  const struct {
    std::string chunks;
    std::string error;
  } cases[] = {
      {R"("chunks": null)", ""},
      {R"("chunks": 5)", "not a manifest: key \"files[0].chunks\" is not an object"},
      {R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 154})",
       "not a manifest: missing key \"files[0].chunks.packed\""},
      {R"("chunks": {"sha256": ")" + k_sha_b.substr(1) + R"(", "bytes": 154, "packed": 1})",
       "\"Game.exe\": the chunk list: the sha256 is not 64 lower-case hex"},
      {R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 84, "packed": 1})",
       "\"Game.exe\": the chunk list: 84 bytes, not 85 to 5308432"},
      {R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 5308433, "packed": 1})",
       "\"Game.exe\": the chunk list: 5308433 bytes, not 85 to 5308432"},
      {R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 154, "packed": 0})",
       "\"Game.exe\": the chunk list: a packed size of 0 bytes does not fit the list"},
      {R"("chunks": {"sha256": ")" + k_sha_b + R"(", "bytes": 154, "packed": 1198})",
       "\"Game.exe\": the chunk list: a packed size of 1198 bytes does not fit the list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(parse_manifest(manifest_text(top + file_with(", " + c.chunks)))), c.error) << c.chunks;
  }

  // With a packed size of 8 the empty file is valid in itself, so the refusal can only come from
  // its chunk list.
  Manifest empty_file = *read;
  empty_file.files[0].bytes = 0;
  empty_file.files[0].packed = 8;
  EXPECT_EQ(validate_manifest(empty_file)->text(), "\"Game.exe\": the chunk list: an empty file has no chunks");
  // Parsing format 1 ignores the key, but a manifest built in memory with format 1 and a chunk
  // list is refused.
  Manifest old = *read;
  old.format = 1;
  EXPECT_EQ(validate_manifest(old)->text(), "\"Game.exe\": the chunk list: only format 2 has chunk lists");
}

// The limit of 10000 files is inclusive, and it holds for a manifest that lists its files itself;
// a paged one has a higher limit.
TEST(ValidateManifest, TenThousandFiles) {
  Manifest m = sample();
  m.files.clear();
  // The names run from f10000 to f19999, all of one length, so the list is sorted as built.
  for (int i = 0; i < 10000; ++i) m.files.push_back(file("f" + std::to_string(10000 + i), 1, 1));
  // The game must be a listed .exe. Renaming the first entry to "a.exe" gives one and keeps the
  // order, as 'a' sorts before 'f'.
  m.files.front().path = m.game = "a.exe";
  EXPECT_EQ(validate_manifest(m), std::nullopt);
  // "g" sorts after "f19999", so the count is the only rule broken.
  m.files.push_back(file("g", 1, 1));
  const auto error = validate_manifest(m);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "10001 files, over 10000");
}

// A path of parts with these lengths, filled with letters.
std::string path_of(std::initializer_list<std::size_t> lengths) {
  std::string path;
  for (const std::size_t n : lengths) {
    // Slashes go only between parts, so they add one less than the number of parts to the length.
    if (!path.empty()) path += '/';
    path += std::string(n, 'p');
  }
  return path;
}

// Rows with several faults fix which is named: "/a:b\\" is reported as not relative, before its
// colon or backslash. Twelve parts with 275 characters are reported for the number of parts,
// before the length.
TEST(CheckFileName, ReasonsInOrder) {
  // Device names are matched without regard to case, in any part of the path and up to the first
  // dot, so "nul.tar.gz" is refused while "com0", "com10" and "console" are allowed. The
  // manifest.json name is refused only at the top level.
  const struct {
    std::string path;
    std::string reason;  // empty: allowed
  } cases[] = {
      {"", "an empty path"},
      {"/a:b\\", "not relative"},
      {"c:/x", "names a drive or a stream (:)"},
      {"a.txt:stream", "names a drive or a stream (:)"},
      {"a\\b", "uses \\ (paths use /)"},
      {"./a", "a . or .. part"},
      {"a/../b", "a . or .. part"},
      {"a//b", "an empty part"},
      {"a/", "an empty part"},
      {path_of({65}), "a part over 64 characters"},
      {path_of({64}), ""},
      {"a b", "a character other than A-Z a-z 0-9 . _ -"},
      {"\xC3\xA9t\xC3\xA9", "a character other than A-Z a-z 0-9 . _ -"},
      {"readme.", "a part ending in ."},
      {"a../b", "a part ending in ."},
      {"con.txt", "a name Windows keeps for a device"},
      {"x/aux", "a name Windows keeps for a device"},
      {"COM1.dll", "a name Windows keeps for a device"},
      {"Lpt9", "a name Windows keeps for a device"},
      {"nul.tar.gz", "a name Windows keeps for a device"},
      {"com0", ""},
      {"console", ""},
      {"com10", ""},
      {"_con", ""},
      {"a/b/c/d/e/f/g/h", ""},
      {"a/b/c/d/e/f/g/h/i", "more than 8 parts"},
      {path_of({64, 64, 64, 8, 8, 8, 8, 9}), ""},
      {path_of({64, 64, 64, 8, 8, 8, 8, 10}), "over 240 characters"},
      {"a/b/c/d/e/f/g/h/" + path_of({64, 64, 64, 64}), "more than 8 parts"},
      {"Manifest.JSON", "the top-level manifest.json is the launcher's own"},
      {"manifest.json", "the top-level manifest.json is the launcher's own"},
      {"data/manifest.json", ""},
      {".hidden", ""},
  };
  for (const auto& c : cases) {
    const auto fault = check_file_name(c.path);
    EXPECT_EQ(fault ? std::string(text(*fault)) : std::string(), c.reason) << c.path;
  }
  // Confirms that the longest allowed row really sits on the limit: 233 letters and 7 slashes make
  // 240. The row with 10 as its last length is then 241.
  EXPECT_EQ(path_of({64, 64, 64, 8, 8, 8, 8, 9}).size(), 240u);
}

// A format-2 manifest whose files are listed in pages of `per_page` files,
// and the pages' texts.
struct Paged {
  Manifest manifest;
  std::vector<std::string> pages;
};

// The files must already be in manifest order, since they are cut into pages as they come, and
// per_page must be above zero or the loop would not advance. Five files at 2 per page give pages
// of 2, 2 and 1.
Paged paged(const std::vector<FileEntry>& files, std::size_t per_page) {
  Paged result;
  result.manifest = sample();
  result.manifest.format = 2;
  // A manifest with pages may not list files of its own, so the sample's have to go.
  result.manifest.files.clear();
  for (std::size_t first = 0; first < files.size(); first += per_page) {
    const auto page = std::span(files).subspan(first, std::min(per_page, files.size() - first));
    std::string text = write_page(page);
    // Hash and size are taken from the text here, before it is moved into result.pages below. The
    // packed size is made up: half the text plus one is never zero and stays within the limit.
    result.manifest.pages.push_back(
        PageRef{to_hex(vn_sys::Sha256::of(text)), text.size(), text.size() / 2 + 1, page.size()});
    result.pages.push_back(std::move(text));
  }
  return result;
}

// The first refusal met while reading the pages and then the whole, or "".
std::string read_pages(Manifest& manifest, const std::vector<std::string>& pages) {
  for (std::size_t index = 0; index < pages.size(); ++index) {
    if (auto refused = add_page(manifest, index, pages[index])) return refused->text();
  }
  if (auto refused = validate_manifest(manifest)) return refused->text();
  return "";
}

TEST(PagedManifest, ReadsBackTheFilesOfItsPages) {
  const std::vector<FileEntry> files = {file("Game.exe"), file("data/a.pak"), file("data/b.pak"),
                                        file("data/c.pak"), file("readme.txt")};
  Paged build = paged(files, 2);
  ASSERT_EQ(build.manifest.pages.size(), 3U);

  const std::string text = write_manifest(build.manifest);
  // The files of a paged manifest are in its pages, but the "files" key is still written, as an
  // empty list.
  EXPECT_NE(text.find(R"("files": [])"), std::string::npos) << text;
  auto read = parse_manifest(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->pages, build.manifest.pages);
  EXPECT_TRUE(read->files.empty());
  // Not whole until every page is read.
  ASSERT_TRUE(validate_manifest(*read));
  EXPECT_EQ(validate_manifest(*read)->text(), "the pages: 0 of their 5 files are read");

  EXPECT_EQ(read_pages(*read, build.pages), "");
  EXPECT_EQ(read->files, files);
  // The manifest now holds all five files in memory, yet its text is unchanged: with pages
  // present, the writer leaves the list empty.
  EXPECT_EQ(write_manifest(*read), text);
}

// Three stages can refuse: parse_manifest for faults in the page references, add_page for a text
// that doesn't match its reference, and validate_manifest for what shows only once the pages are
// joined.
TEST(PagedManifest, RefusesPagesThatBreakTheRules) {
  const std::vector<FileEntry> files = {file("Game.exe"), file("data/a.pak"), file("data/b.pak")};
  // Three files at 2 per page: page 1 holds Game.exe and data/a.pak, page 2 only data/b.pak. The
  // counts in the messages below rest on this split.
  const Paged build = paged(files, 2);
  const PageRef good = build.manifest.pages[0];
  // In "huge count", adding 2 to the largest 64-bit number would wrap round to 1, so the row shows
  // that the total is guarded against overflow.
  const struct {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string error;
  } documents[] = {
      {"bad sha", [](Manifest& m) { m.pages[1].sha256 = "x"; },
       "page 2: the sha256 is not 64 lower-case hex"},
      {"empty text", [](Manifest& m) { m.pages[0].bytes = 0; }, "page 1: 0 bytes, not 1 to 1048576"},
      {"over 1 MiB", [](Manifest& m) { m.pages[0].bytes = 1048577; }, "page 1: 1048577 bytes, not 1 to 1048576"},
      {"packed", [](Manifest& m) { m.pages[0].packed = 0; },
       "page 1: a packed size of 0 bytes does not fit the page"},
      {"no files", [](Manifest& m) { m.pages[1].count = 0; }, "page 2: it lists no files"},
      {"too many", [](Manifest& m) { m.pages[1].count = k_max_paged_files; }, "the pages: over 1000000 files"},
      {"huge count", [](Manifest& m) { m.pages[1].count = ~0ULL; }, "the pages: over 1000000 files"},
  };
  for (const auto& c : documents) {
    Manifest manifest = build.manifest;
    c.change(manifest);
    // The writer puts the broken references into the text unchecked, so the refusal comes from
    // parsing.
    const auto read = parse_manifest(write_manifest(manifest));
    EXPECT_EQ(result_text(read), c.error) << c.name;
  }
  {
    std::string text = write_manifest(build.manifest);
    // 11 is the length of the empty "files" member, which is swapped for a list with one file.
    text.replace(text.find(R"("files": [])"), 11, k_files);
    EXPECT_EQ(result_text(parse_manifest(text)), "the pages: the manifest lists files of its own");
  }
  // Format 1 knows no pages: the key is ignored like any unknown one.
  Manifest format_one = sample();
  std::string text = write_manifest(format_one);
  // Were this key read, the manifest would be refused for having both pages and files. Being
  // accepted with its files intact shows that format 1 passes over it.
  text.insert(text.find(R"("files")"), R"("pages": [{"sha256": ")" + good.sha256 + R"(", "bytes": 1, "packed": 1, "count": 9}], )");
  const auto read = parse_manifest(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->pages.empty());
  EXPECT_EQ(read->files, format_one.files);

  const std::string second = build.pages[1];
  // "order across pages" puts data/0.pak after data/a.pak from page 1, so sorting is checked over
  // the joined list and not just within a page. "manifest.Pages/x" shows that the reserved folder
  // is matched without regard to case.
  const struct {
    std::string name;
    std::vector<std::string> pages;
    std::function<void(Manifest&)> change;
    std::string error;
  } texts[] = {
      {"another text", {build.pages[1], second}, nullptr, "page 1: its text is not the one its sha256 names"},
      {"not JSON", {build.pages[0], "{\"files\": ["}, nullptr, "page 2: not a page: "},
      {"no files key", {build.pages[0], "{}"}, nullptr, "page 2: not a page: missing key \"files\""},
      {"count", {build.pages[0], write_page(std::vector{file("data/b.pak"), file("data/c.pak")})}, nullptr,
       "page 2: 2 files, not the 1 the manifest names"},
      {"entry", {build.pages[0], R"({"files": [{"path": "data/b.pak"}]})"}, nullptr,
       "page 2: not a page: missing key \"files[0].bytes\""},
      {"order across pages", {build.pages[0], write_page(std::vector{file("data/0.pak")})}, nullptr,
       "\"data/a.pak\" is listed before \"data/0.pak\" but sorts after it"},
      {"the launcher's folder", {build.pages[0], write_page(std::vector{file("manifest.Pages/x")})}, nullptr,
       "\"manifest.Pages/x\": the top-level manifest.pages is the launcher's own"},
      {"a page short", {build.pages[0]}, nullptr, "the pages: 2 of their 3 files are read"},
  };
  for (const auto& c : texts) {
    Manifest manifest = build.manifest;
    // Texts other than the published ones are named by their own SHA-256,
    // so that the rules after it are reached.
    for (std::size_t index = 1; index < c.pages.size(); ++index) {
      // Page 1 keeps its published hash, which is what "another text" must fail on. The count is
      // left alone too, so the row with two files in page 2 still meets the 1 named there.
      PageRef& page = manifest.pages[index];
      page.sha256 = to_hex(vn_sys::Sha256::of(c.pages[index]));
      page.bytes = c.pages[index].size();
    }
    const std::string error = read_pages(manifest, c.pages);
    // What follows this prefix is the JSON parser's own wording, so only the beginning is
    // compared.
    if (c.name == "not JSON") {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(PagedManifest, FormatTwoKeepsTheLaunchersFolderForItself) {
  Manifest manifest = sample();
  // 'm' sorts after 'd', so adding the entry at the end keeps the list in order.
  manifest.files.push_back(file("manifest.pages"));
  EXPECT_EQ(validate_manifest(manifest), std::nullopt) << "format 1 has no pages";
  manifest.format = 2;
  ASSERT_TRUE(validate_manifest(manifest));
  EXPECT_EQ(validate_manifest(manifest)->text(), "\"manifest.pages\": the top-level manifest.pages is the launcher's own");
  // Only the whole name is reserved; a longer one that begins with it is an ordinary file.
  manifest.files.back().path = "manifest.pagesx";
  EXPECT_EQ(validate_manifest(manifest), std::nullopt);
}

}  // namespace
}  // namespace vn_update
