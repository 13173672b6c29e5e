/*
 * Runs download_to_file against a test site and checks five things: the result, what the ".part"
 * file holds, the Range headers the site received, the progress counts and the log lines. The
 * first test does this for a table of answers, one site and one file per row; the later ones cover
 * what needs a change on the way, such as a route replaced between two requests or a Cancel in the
 * middle of a body. Files and generated bodies share one pattern addressed by offset, so a part
 * written beforehand and the rest from the site must join into one run.
 */
#include "update/http/download.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/http/http_testing.h"
#include "update/http/address.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;
using testing::pattern;
using testing::quick_options;

// What the ".part" file holds, short enough for a failure message:
// "none", "{n} bytes of the pattern" or "{n} other bytes".
std::string part_holds(const std::filesystem::path& part) {
  // A file that cannot be read counts as "none" too. An empty file is different: it gives "0 bytes
  // of the pattern".
  const auto content = vn_sys::read_file(part);
  if (!content) return "none";
  const bool is_pattern = *content == pattern(0, content->size());
  return std::to_string(content->size()) + (is_pattern ? " bytes of the pattern" : " other bytes");
}

// Must keep the wording of part_holds, since the two texts are compared.
std::string pattern_of(std::uint64_t size) { return std::to_string(size) + " bytes of the pattern"; }

// Every count the download reported, and a hook for a test to act on one.
struct ProgressLog {
  std::vector<std::uint64_t> counts;
  std::function<void(std::uint64_t)> hook;

  // Static, because ProgressFn is a plain function pointer; the log itself travels as the context.
  // The hook runs inside the download call, after the count is stored, so what it changes is in
  // force before the download goes on.
  static void record(void* context, std::uint64_t count) {
    auto* self = static_cast<ProgressLog*>(context);
    self->counts.push_back(count);
    if (self->hook) self->hook(count);
  }
};

// "ok", or the error's kind number and text.
std::string outcome(const std::expected<void, HttpError>& result) {
  // The number is the enumerator's value, so reordering HttpError's kinds changes the texts
  // expected here: 2 is a status, 3 not found, 4 an answer or address that does not fit, 5
  // cancelled and 6 a cut line.
  return result ? "ok" : std::to_string(static_cast<int>(result.error().kind())) + " " + result.error().text();
}

// The Range header of each request the site received, in order.
std::vector<std::optional<std::string>> ranges_asked(const TestSite& site) {
  // A request without the header gives an empty entry, so the length of the list is also the
  // number of requests.
  std::vector<std::optional<std::string>> ranges;
  for (const auto& request : site.requests()) ranges.push_back(request.header("Range"));
  return ranges;
}

std::string replaced(std::string text, std::string_view name, std::string_view value) {
  // The search goes on after the inserted value, so a value that contains the name is not replaced
  // again. The name must not be empty: it would be found at each place and the text would grow
  // without end.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// Each header brings its own line end, and the last "\r\n" is the blank line that closes the head.
// With no headers the answer states no length, so its body runs until the server closes.
std::string head(std::string_view status_line, std::string_view headers) {
  return "HTTP/1.1 " + std::string(status_line) + "\r\n" + std::string(headers) + "\r\n";
}

// Has the full type, so that std::vector{no_range} deduces a vector of optional strings.
const std::optional<std::string> no_range;

struct Case {
  std::string name;
  std::optional<std::uint64_t> had;  // bytes of the pattern in the ".part" file; none: no file
  std::uint64_t expected;
  std::function<void(TestSite&, const std::string& path)> serve;  // nothing: 404
  std::string outcome;  // {url} is the address, {part} the ".part" path
  std::optional<std::uint64_t> part_after;  // bytes of the pattern left; none: no file
  // One entry for each request, in order; an empty list says that the site was not asked at all.
  std::vector<std::optional<std::string>> ranges;
  // The complete list. The bodies in the table stay below the 64 KiB step, so only the start and
  // the end of a try are reported, however the bytes are split into reads.
  std::vector<std::uint64_t> progress;
  // Written with the whole {url}; the loop below takes the query out before comparing.
  std::vector<std::string> log;
};

TEST(Download, AnswersThatFitAndAnswersThatDoNot) {
  const auto generated = [](std::uint64_t size, vn_test::ServeOptions options = {}) {
    // Captures by value, because the function is called long after `generated` has returned.
    return [=](TestSite& site, const std::string& path) { site.serve_generated(path, size, options); };
  };
  const auto raw = [](std::string bytes, std::uint64_t generated_count = 0) {
    // Sends the same bytes whatever the request asked for, which is how a row gets an answer that
    // ignores or contradicts its Range header.
    return [=](TestSite& site, const std::string& path) {
      Reply reply;
      reply.send(bytes);
      if (generated_count > 0) reply.send_generated(0, generated_count);
      site.route(path, reply);
    };
  };
  // {got} is filled in while the table is built; {url} has to wait until the row's site runs and
  // its address is known.
  const std::string sent_for = "4 {url} sent \"{got}\" for \"bytes 1000-4999/5000\"";
  // In "chunked" the sizes are hexadecimal: bb8 is 3000 and 7d0 is 2000, together the 5000
  // expected. "wrong-rest" passes the Content-Range check and fails on the length, 3000 where 5000
  // - 1000 = 4000 are missing. "longer-body" states no length, so it is refused only when a piece
  // goes beyond 5000 bytes. In the rows with a wrong range or size the old part goes as well,
  // while a 404 or a 500 says nothing about its bytes and leaves the 1000 in place.
  const Case cases[] = {
      {"complete", 5000, 5000, generated(5000), "ok", 5000, {}, {5000}, {}},
      {"resumed", 1000, 5000, generated(5000), "ok", 5000, {"bytes=1000-"}, {1000, 5000}, {}},
      {"range-ignored", 1000, 5000, generated(5000, {.ranges = false}), "ok", 5000, {"bytes=1000-"},
       {1000, 0, 5000}, {"INFO {url} does not go on where a download stopped: from 0"}},
      {"longer-part", 6000, 5000, generated(5000), "ok", 5000, {no_range}, {0, 5000},
       {"WARN {part} is longer than its file: started again"}},
      {"chunked", std::nullopt, 5000,
       raw(head("200 OK", "Transfer-Encoding: chunked\r\n") + "bb8\r\n" + pattern(0, 3000) + "\r\n7d0\r\n" +
           pattern(3000, 2000) + "\r\n0\r\n\r\n"),
       "ok", 5000, {no_range}, {0, 5000}, {}},
      {"wrong-range", 1000, 5000,
       raw(head("206 Partial Content", "Content-Range: bytes 0-4999/5000\r\nContent-Length: 5000\r\n")),
       replaced(sent_for, "{got}", "bytes 0-4999/5000"), std::nullopt, {"bytes=1000-"}, {1000}, {}},
      {"no-content-range", 1000, 5000, raw(head("206 Partial Content", "Content-Length: 4000\r\n")),
       replaced(sent_for, "{got}", ""), std::nullopt, {"bytes=1000-"}, {1000}, {}},
      {"unasked-part", std::nullopt, 5000,
       raw(head("206 Partial Content", "Content-Range: bytes 0-4999/5000\r\nContent-Length: 5000\r\n")),
       "4 {url} sent a part of the file it was not asked for", std::nullopt, {no_range}, {0}, {}},
      {"wrong-length", std::nullopt, 6000, generated(5000),
       "4 the server's file is not the size the manifest says (5000 bytes from byte 0, not 6000)",
       std::nullopt, {no_range}, {0}, {}},
      {"wrong-rest", 1000, 5000,
       raw(head("206 Partial Content", "Content-Range: bytes 1000-4999/5000\r\nContent-Length: 3000\r\n")),
       "4 the server's file is not the size the manifest says (3000 bytes from byte 1000, not 4000)",
       std::nullopt, {"bytes=1000-"}, {1000}, {}},
      {"longer-body", std::nullopt, 5000, raw(head("200 OK", ""), 6000),
       "4 the server's file is longer than the manifest says", std::nullopt, {no_range}, {0}, {}},
      {"416-twice", 1000, 5000, raw(head("416 Range Not Satisfiable", "Content-Length: 0\r\n")),
       "2 the server answered 416", std::nullopt, {"bytes=1000-", no_range}, {1000, 0},
       {"WARN {url} has nothing after byte 1000: started again"}},
      // Nothing was asked for, so a 416 cannot mean that all is there.
      {"416-for-nothing", std::nullopt, 0, raw(head("416 Range Not Satisfiable", "Content-Length: 0\r\n")),
       "2 the server answered 416", std::nullopt, {no_range, no_range}, {0, 0},
       {"WARN {url} has nothing after byte 0: started again"}},
      {"not-there", 1000, 5000, nullptr, "3 the server does not have it (404)", 1000, {"bytes=1000-"}, {1000}, {}},
      {"server-error", 1000, 5000, raw(head("500 Oops", "Content-Length: 0\r\n")), "2 the server answered 500",
       1000, {"bytes=1000-"}, {1000}, {}},
  };
  const vn_sys::testing::TempFolder folder;
  const std::atomic<bool> cancel{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new site for each row, so that its list of requests holds this row's alone.
    TestSite site = TestSite::start();
    // The query is there to show the difference between the two kinds of text: error texts keep it
    // and log lines leave it out.
    const std::string path = "/" + c.name + "?v=1";
    if (c.serve) c.serve(site, path);
    const auto part = folder / (c.name + ".part");
    // A row without `had` starts with no file at all, which is not the same as an empty one.
    if (c.had) vn_sys::testing::write_text(part, pattern(0, *c.had));
    // The inner call puts in the address and the outer one the path; a text without either comes
    // back unchanged.
    const auto fill = [&](std::string text) {
      return replaced(replaced(text, "{url}", site.url(path)), "{part}", vn_sys::path_text(part));
    };
    ProgressLog progress;
    const log::Capture log;
    const auto result =
        download_to_file(site.url(path), part, c.expected, &ProgressLog::record, &progress, cancel, quick_options());
    // The error text carries the whole address, so the filled text is compared as it is, query
    // included.
    EXPECT_EQ(outcome(result), fill(c.outcome));
    EXPECT_EQ(part_holds(part), c.part_after ? pattern_of(*c.part_after) : "none");
    EXPECT_EQ(ranges_asked(site), c.ranges);
    EXPECT_EQ(progress.counts, c.progress);
    std::vector<std::string> lines;
    for (const auto& line : c.log) lines.push_back(replaced(fill(line), "?v=1", ""));
    EXPECT_EQ(log.lines(), lines);
  }
}

TEST(Download, A416StartsOnceMoreFromNothing) {
  TestSite site = TestSite::start();
  // This route answers 416 to any request, so without the change made in the hook the second try
  // would fail for good.
  site.route("/f", Reply().send(head("416 Range Not Satisfiable", "Content-Length: 0\r\n")));
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "f.part";
  vn_sys::testing::write_text(part, pattern(0, 1000));
  ProgressLog progress;
  // The second try starts with 0 bytes: by then the server has the file.
  progress.hook = [&](std::uint64_t count) {
    // The 0 is reported after the part was removed and before the second request goes out, so that
    // request already meets the new route.
    if (count == 0) site.serve_generated("/f", 5000);
  };
  const std::atomic<bool> cancel{false};
  const log::Capture log;
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), part, 5000, &ProgressLog::record, &progress, cancel,
                                     quick_options())),
            "ok");
  EXPECT_EQ(part_holds(part), pattern_of(5000));
  // The second request has no Range header, since the file it would have continued is gone.
  EXPECT_EQ(ranges_asked(site), (std::vector{std::optional<std::string>("bytes=1000-"), no_range}));
  EXPECT_EQ(progress.counts, (std::vector<std::uint64_t>{1000, 0, 5000}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN " + site.url("/f") + " has nothing after byte 1000: started again"});
}

TEST(Download, ACutBodyStaysForTheNextTry) {
  TestSite site = TestSite::start();
  // The head promises 5000 bytes and the reply ends after 2500, so the cut shows from the stated
  // length, while the body is being read.
  site.route("/f", Reply().send(head("200 OK", "Content-Length: 5000\r\n")).send_generated(0, 2500));
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "f.part";
  const std::atomic<bool> cancel{false};
  ProgressLog first;
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), part, 5000, &ProgressLog::record, &first, cancel,
                                     quick_options())),
            "6 the line was cut: the answer ended 2500 of 5000 bytes early");
  EXPECT_EQ(part_holds(part), pattern_of(2500));
  // The failed try still ends with a report of what reached the file, the same number the second
  // call starts from.
  EXPECT_EQ(first.counts, (std::vector<std::uint64_t>{0, 2500}));

  // The second call knows nothing of the first except the file on disk; its 2500 bytes become the
  // Range.
  site.serve_generated("/f", 5000);
  ProgressLog second;
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), part, 5000, &ProgressLog::record, &second, cancel,
                                     quick_options())),
            "ok");
  EXPECT_EQ(part_holds(part), pattern_of(5000));
  // Both calls went to the same site, so the list holds the requests of both.
  EXPECT_EQ(ranges_asked(site), (std::vector{no_range, std::optional<std::string>("bytes=2500-")}));
  EXPECT_EQ(second.counts, (std::vector<std::uint64_t>{2500, 5000}));
}

TEST(Download, ABodyThatEndsEarlyWithoutALength) {
  TestSite site = TestSite::start();
  // Without a length, the close after 3000 bytes is a regular end of the body. Only the size known
  // in advance shows that 2000 bytes are missing, hence another text than in the test before.
  site.route("/f", Reply().send(head("200 OK", "")).send_generated(0, 3000));
  const vn_sys::testing::TempFolder folder;
  const std::atomic<bool> cancel{false};
  // Progress is null here, so this also runs the whole path without a callback.
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), folder / "f.part", 5000, nullptr, nullptr, cancel,
                                     quick_options())),
            "6 the line was cut: the download stopped at 3000 of 5000 bytes");
  EXPECT_EQ(part_holds(folder / "f.part"), pattern_of(3000));
}

TEST(Download, ProgressAtTheStartEvery64KiBAndAtTheEnd) {
  constexpr std::uint64_t size = 1'000'000;
  TestSite site = TestSite::start();
  site.serve_generated("/big", size);
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "big.part";
  vn_sys::testing::write_text(part, pattern(0, 100));
  ProgressLog progress;
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(outcome(download_to_file(site.url("/big"), part, size, &ProgressLog::record, &progress, cancel,
                                     quick_options())),
            "ok");
  EXPECT_EQ(part_holds(part), pattern_of(size));
  const auto& counts = progress.counts;
  // The start, the end and at least one report between them; the checks below index into the list
  // and rely on it.
  ASSERT_GE(counts.size(), 3u);
  EXPECT_EQ(counts.front(), 100u);
  EXPECT_EQ(counts.back(), size);
  // From 100 bytes on, 999,900 are missing, which holds 15 whole steps of 65536. With the reports
  // at the start and the end that makes 17 at most.
  EXPECT_LE(counts.size(), 2 + (size - 100) / 65536);
  // Leaves out the last step, because the report at the end comes however little has been added
  // since the one before.
  for (std::size_t i = 1; i + 1 < counts.size(); ++i) EXPECT_GE(counts[i] - counts[i - 1], 65536u) << i;
}

TEST(Download, CancelKeepsWhatCame) {
  TestSite site = TestSite::start();
  // Sends 200000 of the 300000 bytes and then stays silent with the connection open. That is
  // enough to pass the first 64 KiB step, and the body cannot finish before the Cancel.
  site.route("/f", Reply().send(head("200 OK", "Content-Length: 300000\r\n")).send_generated(0, 200000).hang());
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "f.part";
  std::atomic<bool> cancel{false};
  ProgressLog progress;
  progress.hook = [&](std::uint64_t count) {
    // The 0 at the start must not cancel, or no data would be asked for and nothing would be left
    // to keep.
    if (count > 0) cancel = true;  // the user presses Cancel at the first report of data
  };
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), part, 300000, &ProgressLog::record, &progress, cancel,
                                     quick_options())),
            "5 cancelled");
  // The counts are 0, the first step of at least 65536 bytes, and that same number again: the flag
  // is seen before the next read, and cancelling reports once more.
  ASSERT_EQ(progress.counts.size(), 3u);
  EXPECT_GE(progress.counts.back(), 65536u);
  // Whatever the exact count was, the file holds just as many bytes, so the next try can go on
  // from there.
  EXPECT_EQ(part_holds(part), pattern_of(progress.counts.back()));
}

TEST(Download, OverTls) {
  const FetchOptions options = testing::quick_tls_options();
  TestSite site = TestSite::start({.tls = "good"});
  site.serve_generated("/f", 200000);
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "f.part";
  // Leaves 130000 bytes to fetch, more than one 64 KiB buffer, so resuming and reading in several
  // pieces both go over TLS.
  vn_sys::testing::write_text(part, pattern(0, 70000));
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(outcome(download_to_file(site.url("/f"), part, 200000, nullptr, nullptr, cancel, options)), "ok");
  EXPECT_EQ(part_holds(part), pattern_of(200000));
}

TEST(Download, APartThatIsNoFileIsNeitherUsedNorWrittenThrough) {
  TestSite site = TestSite::start();
  site.serve_generated("/f", 5000);
  const vn_sys::testing::TempFolder folder;
  const auto part = folder / "f.part";
  // The folder inside keeps the part from being removed, since a folder has to be empty for that.
  ASSERT_TRUE(vn_sys::create_folders(part / "inside"));
  const std::atomic<bool> cancel{false};
  const log::Capture log;
  const auto result = download_to_file(site.url("/f"), part, 5000, nullptr, nullptr, cancel, quick_options());
  ASSERT_FALSE(result);
  // The failed removal does not stop the download: the request is still sent, without a Range, and
  // the error comes from opening the path for writing.
  EXPECT_EQ(result.error().kind(), HttpError::Kind::LocalFile);
  const std::string shown = vn_sys::path_text(part);
  // Only the beginning is compared, because the rest is the system's own error text.
  EXPECT_TRUE(result.error().text().starts_with(shown + " could not be written: ")) << result.error().text();
  // An ASSERT, since the next line reads the first entry.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("WARN " + shown + " could not be removed: ")) << log.lines()[0];
  EXPECT_EQ(ranges_asked(site), std::vector{no_range});
}

TEST(Download, ABadAddress) {
  const vn_sys::testing::TempFolder folder;
  const std::atomic<bool> cancel{false};
  const std::string text = "ftp://example.com/f";
  // The address is refused before the file is looked at or a request is made, so no site is
  // needed. The expected text comes from parse_address, which leaves its wording free to change.
  EXPECT_EQ(outcome(download_to_file(text, folder / "f.part", 1, nullptr, nullptr, cancel, quick_options())),
            "4 " + parse_address(text).error());
}

}  // namespace
}  // namespace vn_update
