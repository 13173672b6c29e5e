/*
 * Runs fetch_object against a test website and checks what it leaves on disk, which requests it
 * sends, and what it counts, reports and logs. Each test starts a TestSite, sets what it answers
 * for the one object address used throughout, and builds an Install with its own temporary folder,
 * lock and cancel flag. The configured waits are 0 unless a test sets others, so tries follow each
 * other at once and the number of requests tells how many tries were made.
 */
#include "update/fetch/fetch_object.h"

#include <gtest/gtest.h>

#include <thread>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/log.h"
#include "update/store.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using vn_test::Reply;
using vn_test::TestSite;

// 64 hex digits, "ab" 32 times. The served bytes need not hash to it, because fetch_object
// compares sizes only and leaves the proof of the content to unpacking.
const std::string k_sha = [] {
  std::string sha;
  for (int i = 0; i < 32; ++i) sha += "ab";
  return sha;
}();

FileEntry entry_of(std::uint64_t packed) { return {"data/a.pak", packed * 2, k_sha, packed}; }

// The bytes the site generates for the same range, so that a part file written with them can be
// continued by the site and compared as one whole.
std::string pattern(std::uint64_t offset, std::size_t count) {
  const auto bytes = vn_test::generated_bytes(offset, count);
  return {bytes.begin(), bytes.end()};
}

std::string object_target() { return "/game/objects/" + k_sha + ".bin"; }

// An install folder holding the update lock, and a context over it with waits
// of 0 and quick time-outs.
struct Install {
  explicit Install(std::string base) {
    context.base = std::move(base);
    context.config = fetch_config(0);
    context.config.options.connect_timeout = 5s;
    context.config.options.stall_timeout = 5s;
    context.progress = [this](const UpdateProgress& record) { records.push_back(record); };
  }
  [[nodiscard]] fs::path object() const { return object_path(folder.path(), k_sha); }
  [[nodiscard]] fs::path part() const { return fs::path(object()) += ".part"; }
  void write_part(const std::string& bytes) const {
    ASSERT_TRUE(vn_sys::create_folders(part().parent_path()));
    vn_sys::testing::write_text(part(), bytes);
  }

  // The order of these members matters: the lock is taken in the folder, the context refers to the
  // lock and the flag, and the lane to the same flag, so each is built after what it needs and
  // destroyed before it.
  vn_sys::testing::TempFolder folder;
  UpdateLock lock = take_lock(folder.path(), 600s).value();
  std::atomic<bool> cancel{false};
  std::vector<UpdateProgress> records;
  FetchContext context{.base = {}, .lock = lock, .root = folder.path(), .progress = {}, .cancel = cancel,
                       .config = {}};
  FetchLane lane{cancel, {}};
};

TEST(FetchObject, APresentObjectOfTheRightSizeIsTakenAsItIs) {
  TestSite site = TestSite::start();
  Install run(site.url("/"));
  run.context.total = 100;
  ASSERT_TRUE(vn_sys::create_folders(run.object().parent_path()));
  vn_sys::testing::write_text(run.object(), std::string(10, 'x'));  // wrong content, right size
  ASSERT_TRUE(fetch_object(run.context, entry_of(10), run.lane));
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(run.context.done, 10u);
  // The Download record says 10 while context.done is still 0: the number sent is done plus
  // in_parts, and the 10 bytes move from in_parts to done only when fetch_object returns.
  EXPECT_EQ(run.records, (std::vector<UpdateProgress>{{UpdateProgress::Kind::Fetch, "data/a.pak", 0, 100,
                                                       entry_of(10).sha256},
                                                      {UpdateProgress::Kind::Download, "data/a.pak", 10, 100}}));
}

TEST(FetchObject, TakesUpAPartFileWithARange) {
  TestSite site = TestSite::start();
  site.serve_generated(object_target(), 5000);
  Install run(site.url("/"));
  // Bytes of an earlier object, which every record must include: 7 + 1000 once the part file is
  // counted, 7 + 5000 at the end.
  run.context.done = 7;
  run.write_part(pattern(0, 1000));
  ASSERT_TRUE(fetch_object(run.context, entry_of(5000), run.lane));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(vn_sys::read_file(run.object()).value(), pattern(0, 5000));
  EXPECT_FALSE(vn_sys::file_info(run.part()));
  EXPECT_EQ(run.context.done, 5007u);
  // The first count a try sees is taken as already on disk, so only the growth from 1000 to 5000
  // is counted as received.
  EXPECT_EQ(run.context.bytes_fetched, 4000u);
  ASSERT_GE(run.records.size(), 2u);
  EXPECT_EQ(run.records.front(),
            (UpdateProgress{UpdateProgress::Kind::Fetch, "data/a.pak", 7, 0, entry_of(5000).sha256}));
  EXPECT_EQ(run.records[1].done, 1007u);
  EXPECT_EQ(run.records.back().done, 5007u);
}

TEST(FetchObject, TriesAgainWhileTriesMoveAQuarterMebibyte) {
  // 1572864 bytes. At 300 KiB a try, five cut answers bring 1500 KiB and the sixth request the
  // last 36 KiB, hence 6 requests and 5 warnings.
  constexpr std::uint64_t size = 1536 * 1024;
  const struct {
    std::uint64_t cut_after;
    std::size_t requests;
    std::size_t warnings;
    std::string outcome;  // empty: the object came
  } cases[] = {
      // Every try moves 300 KiB: the count of waits starts again each time.
      {300 * 1024, 6, 5, ""},
      // 100 KiB a try: four tries, three waits, then the last error (the
      // fourth try went on from byte 307200).
      {100 * 1024, 4, 3, "the line was cut: the answer ended 1163264 of 1265664 bytes early"},
  };
  for (const auto& c : cases) {
    TestSite site = TestSite::start();
    site.serve_generated(object_target(), size, {.cut_after = c.cut_after});
    Install run(site.url("/"));
    const log::Capture log;
    const auto result = fetch_object(run.context, entry_of(size), run.lane);
    // In the failing case the fourth try still lacks 1572864 - 307200 = 1265664 bytes and receives
    // 102400, which leaves the 1163264 named in the text.
    EXPECT_EQ(result ? std::string() : result.error().text(), c.outcome) << c.cut_after;
    EXPECT_EQ(site.requests().size(), c.requests) << c.cut_after;
    // Four tries of 102400 bytes make 409600; six of 300 KiB would pass the object's end, so its
    // size is the limit there.
    EXPECT_EQ(run.context.bytes_fetched, std::min<std::uint64_t>(size, c.requests * c.cut_after)) << c.cut_after;
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) {
      warnings += line.starts_with("WARN data/a.pak: the line was cut: ") && line.ends_with("; trying again in 0 ms");
    }
    EXPECT_EQ(warnings, c.warnings) << c.cut_after;
  }
}

TEST(FetchObject, AnswersThatAreNotTriedAgain) {
  const struct {
    int status;
    std::string outcome;
  } cases[] = {
      {404, "the website does not have data/a.pak yet"},
      {500, "the server answered 500"},
      {403, "the server answered 403"},
  };
  for (const auto& c : cases) {
    TestSite site = TestSite::start();
    // For 404 nothing is served, so the answer is the site's own for an unknown address.
    if (c.status != 404) site.serve(object_target(), "x", {.status = c.status});
    Install run(site.url("/"));
    const auto result = fetch_object(run.context, entry_of(10), run.lane);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.outcome);
    EXPECT_EQ(result.error().is<UpdateError::NotOnWebsite>(), c.status == 404);
    EXPECT_EQ(site.requests().size(), 1u);
  }
}

// A busy server's answers are tried again like trouble on the line: the
// same waits, the same count, the status named in the log.
TEST(FetchObject, ABusyServerIsTriedAgain) {
  using Answer = vn_test::ServeOptions::Answer;
  const struct {
    std::vector<Answer> first;
    std::vector<std::string> warnings;  // the statuses named
    std::string outcome;                // empty: the object came
  } cases[] = {
      {{{503}, {503}}, {"503", "503"}, ""},
      {{{429}, {502}, {504}}, {"429", "502", "504"}, ""},
      {{{503}, {503}, {503}, {503}}, {"503", "503", "503"}, "the server answered 503"},
  };
  for (const auto& c : cases) {
    TestSite site = TestSite::start();
    site.serve_generated(object_target(), 5000, {.first = c.first});
    Install run(site.url("/"));
    const log::Capture log;
    const auto result = fetch_object(run.context, entry_of(5000), run.lane);
    EXPECT_EQ(result ? std::string() : result.error().text(), c.outcome) << c.first.size();
    // The busy answers plus the one that succeeds, but no more than four tries: 2 + 1 = 3, 3 + 1 =
    // 4, and four busy answers stop at 4. The last of those four has no warning, since no wait
    // follows it.
    EXPECT_EQ(site.requests().size(), std::min<std::size_t>(c.first.size() + 1, 4)) << c.first.size();
    std::vector<std::string> warnings;
    for (const auto& status : c.warnings) {
      warnings.push_back("WARN data/a.pak: the server answered " + status + "; trying again in 0 ms");
    }
    EXPECT_EQ(log.lines(), warnings) << c.first.size();
  }
}

// Retry-After sets the next wait; Cancel stays live during it.
TEST(FetchObject, RetryAfterSetsTheNextWait) {
  TestSite site = TestSite::start();
  site.serve_generated(object_target(), 5000, {.first = {{429, {"Retry-After: 1"}}}});
  Install run(site.url("/"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(fetch_object(run.context, entry_of(5000), run.lane));
  const auto spent = std::chrono::steady_clock::now() - start;
  // The configured waits are 0, so this time can only come from the header's one second; the
  // bounds leave room for timer differences.
  EXPECT_GE(spent, 700ms);
  EXPECT_LE(spent, 4s);
  EXPECT_EQ(site.requests().size(), 2u);

  site.serve_generated(object_target(), 5000, {.first = {{503, {"Retry-After: 30"}}}});
  // A new Install has an empty folder; in the first one the object is already present and would be
  // taken without a request.
  Install cancelled(site.url("/"));
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled.cancel = true;
  });
  const auto before = std::chrono::steady_clock::now();
  const auto result = fetch_object(cancelled.context, entry_of(5000), cancelled.lane);
  // Joined before the ASSERT below, because leaving the test with a joinable std::thread would end
  // the whole process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UpdateError::Cancelled>());
  EXPECT_LE(std::chrono::steady_clock::now() - before, 5s);
}

TEST(FetchObject, TheDownloadsFolderCannotBeMade) {
  TestSite site = TestSite::start();
  Install run(site.url("/"));
  const fs::path folder = run.object().parent_path();
  // A file holding the folder's name makes create_folders fail, which must end the fetch before a
  // request is sent.
  vn_sys::testing::write_text(folder, "a file where the folder belongs");
  const auto result = fetch_object(run.context, entry_of(10), run.lane);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UpdateError::Local>());
  EXPECT_TRUE(result.error().text().starts_with("could not make " + vn_sys::path_text(folder) + ": "))
      << result.error().text();
  EXPECT_TRUE(site.requests().empty());
}

// The wait is cut into steps that notice Cancel and keep the update lock
// fresh: its time moves on although no try follows the first.
TEST(FetchObject, CancelDuringAWaitEndsSoonKeepsThePartAndTheLockFresh) {
  TestSite site = TestSite::start();
  site.serve_generated(object_target(), 4000, {.cut_after = 1000});
  Install run(site.url("/"));
  run.context.config.waits = {10s, 10s, 10s};
  run.context.config.lock_refresh_every = 20ms;
  const auto time_in_lock = [&] {
    return parse_lock_content(vn_sys::read_file(run.lock.path()).value()).time_ms.value_or(0);
  };
  const std::uint64_t taken = time_in_lock();
  // Declared after `run`, so the jthread is joined before the flag it sets is destroyed, also when
  // an ASSERT leaves the test early.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(400ms);
    run.cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = fetch_object(run.context, entry_of(4000), run.lane);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UpdateError::Cancelled>());
  EXPECT_EQ(site.requests().size(), 1u);
  // The cut answer's 1000 bytes stay on disk for the next run to continue from.
  EXPECT_EQ(vn_sys::read_file(run.part()).value(), pattern(0, 1000));
  // Cancel comes 400 ms into the wait and the lock is due every 20 ms, so its time should have
  // moved by nearly 400 ms; 300 leaves some slack.
  EXPECT_GE(time_in_lock(), taken + 300);
}

}  // namespace
}  // namespace vn_update
