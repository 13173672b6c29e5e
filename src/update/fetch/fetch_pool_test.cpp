/*
 * Runs fetch_objects against servers started by the tests and checks what ends up on disk, on the
 * wire and in the counts. Each test makes a build of generated files, offers their packed bytes
 * under the objects' names, and fetches them through an Install, which bundles a temporary folder,
 * the update lock and a FetchContext. The tests cover full success, one object failing, and
 * Cancel. The last two then fetch again, to show that the next run can go on from what was left.
 */
#include "update/fetch/fetch_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/log.h"
#include "update/stage_testing.h"
#include "update/store.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using namespace vn_update::testing;
using vn_test::Reply;
using vn_test::TestSite;

std::string object_target(const FileEntry& entry) { return "/game/objects/" + entry.sha256 + ".bin"; }

// `count` files of their own content, some over a hundred KiB.
std::vector<std::pair<FileEntry, std::string>> build_of(int count) {
  std::vector<std::pair<FileEntry, std::string>> build;
  for (int i = 0; i < count; ++i) {
    // Every fifth file, from 0 on, has 120 KiB; the others grow with their number, so file 7 has
    // 2700 bytes. The second argument also differs for each file (1007 for file 7), so that no two
    // contents are alike and none is dropped as a double.
    const std::string content = noise(i % 5 == 0 ? 120 * 1024 : 2000 + 100 * i, 1000 + i);
    build.emplace_back(entry_of("data/" + std::to_string(i) + ".pak", content), content);
  }
  return build;
}

std::vector<FileEntry> entries_of(const std::vector<std::pair<FileEntry, std::string>>& build) {
  std::vector<FileEntry> entries;
  for (const auto& [entry, content] : build) entries.push_back(entry);
  return entries;
}

// An install folder holding the update lock, and a run's context over it
// with waits of 0 and quick time-outs.
struct Install {
  Install(std::string base, unsigned connections) {
    context.base = std::move(base);
    context.config = fetch_config(0);
    context.config.options.connect_timeout = 5s;
    context.config.options.stall_timeout = 5s;
    context.config.connections = connections;
  }
  std::expected<void, UpdateError> fetch(const std::vector<FileEntry>& entries) {
    // The caller raises `total` before the fetch, as fetch_pages does for its pages.
    for (const auto& entry : entries) context.total += entry.packed;
    return fetch_objects(context, entries);
  }
  [[nodiscard]] fs::path object(const FileEntry& entry) const { return object_path(folder.path(), entry.sha256); }
  [[nodiscard]] fs::path part(const FileEntry& entry) const { return fs::path(object(entry)) += ".part"; }

  // The order of these members matters: they are set up from top to bottom, and `lock` needs the
  // folder, while `context` needs the folder, the lock and `cancel`.
  vn_sys::testing::TempFolder folder;
  UpdateLock lock = take_lock(folder.path(), 600s).value();
  std::atomic<bool> cancel{false};
  FetchContext context{.base = {}, .lock = lock, .root = folder.path(), .progress = {}, .cancel = cancel,
                       .config = {}};
};

// Whatever a run left of an object is a true beginning of it: the whole
// object, a ".part" that the next run can go on from, or nothing.
void expect_only_true_prefixes(const Install& run, const std::vector<std::pair<FileEntry, std::string>>& build) {
  for (const auto& [entry, content] : build) {
    const std::string packed = pack(content);
    if (is_there(run.object(entry))) {
      EXPECT_EQ(read_text(run.object(entry)), packed) << entry.path;
    } else if (is_there(run.part(entry))) {
      const std::string part = read_text(run.part(entry));
      // `substr` stops at the end of `packed`, so a ".part" longer than the object fails this
      // comparison too.
      EXPECT_EQ(part, packed.substr(0, part.size())) << entry.path;
    }
  }
}

// Connections kept by the server as it likes, closed after every answer,
// or after a few requests: every object comes once, and no try is lost.
TEST(FetchObjects, EveryObjectComesOverKeptConnectionsWhateverTheServerKeeps) {
  const auto build = build_of(40);
  vn_sys::testing::TempFolder site;
  for (const auto& [entry, content] : build) {
    write_file(site.path() / "game" / "objects" / (entry.sha256 + ".bin"), pack(content));
  }
  const struct {
    int keepalive_requests;
    int keepalive_timeout_ms;
    std::size_t most_connections;
  } cases[] = {
      {1000, 75000, 8},  // a few connections carry everything
      {1000, 0, 40},     // "Connection: close" on every answer
      {3, 75000, 40},    // closed after every third request
  };
  for (const auto& c : cases) {
    auto nginx = vn_test::Nginx::start(site.path(), {.keepalive_requests = c.keepalive_requests,
                                                     .keepalive_timeout_ms = c.keepalive_timeout_ms});
    // A new Install starts with an empty folder, so all 40 objects have to be asked for again in
    // each case.
    Install run(nginx.url("/"), 8);
    const log::Capture log;
    const auto fetched = run.fetch(entries_of(build));
    ASSERT_TRUE(fetched) << fetched.error().text();
    for (const auto& [entry, content] : build) EXPECT_EQ(read_text(run.object(entry)), pack(content));
    // An empty log shows that the run had nothing to warn of. `front` is evaluated only when the
    // check fails, so it never meets an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    const auto served = nginx.served();
    std::set<long> connections;
    std::set<std::string> requests;
    for (const auto& one : served) {
      EXPECT_EQ(one.status, 200) << one.request;
      EXPECT_LE(one.on_connection, c.keepalive_requests) << one.request;
      connections.insert(one.connection);
      requests.insert(one.request);
    }
    // 40 requests, and 40 different ones: no object was asked for twice.
    EXPECT_EQ(served.size(), build.size()) << c.keepalive_requests;
    EXPECT_EQ(requests.size(), build.size());
    EXPECT_LE(connections.size(), c.most_connections) << c.keepalive_requests << " " << c.keepalive_timeout_ms;
    if (c.keepalive_timeout_ms == 0) {
      // With a connection closed after each answer, 40 objects need exactly 40 connections; the
      // upper bound above would also pass with fewer.
      EXPECT_EQ(connections.size(), build.size());
    }
    std::uint64_t packed = 0;
    for (const auto& [entry, content] : build) packed += entry.packed;
    // Both counts equal the build's packed size, since nothing was on disk beforehand and nothing
    // came twice.
    EXPECT_EQ(run.context.done, packed);
    EXPECT_EQ(run.context.bytes_fetched, packed);
    EXPECT_EQ(run.context.in_parts, 0u);
  }
}

// One object among several fails for good: the run ends with the error
// that object gives when fetched alone, what the others brought is kept,
// and the next run goes on from there.
TEST(FetchObjects, AFaultOnOneObjectEndsTheRunAsItWouldAlone) {
  const auto build = build_of(12);
  // Number 5 is one of the 120 KiB files, long enough to be broken off after 100 or 1000 bytes,
  // and has other objects before and after it in the list.
  const FileEntry& bad = build[5].first;
  const std::string bad_packed = pack(build[5].second);
  const struct {
    std::string name;
    std::function<void(TestSite&)> serve_bad;
  } cases[] = {
      {"404", [](TestSite&) {}},
      {"cut", [&](TestSite& site) { site.serve(object_target(bad), bad_packed, {.cut_after = 1000}); }},
      {"longer", [&](TestSite& site) { site.serve(object_target(bad), bad_packed + "xx"); }},
      {"reset", [&](TestSite& site) {
         site.route(object_target(bad), Reply().send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                      std::to_string(bad_packed.size()) + "\r\n\r\n")
                                             .send(bad_packed.substr(0, 100))
                                             .abort());
       }},
      {"416", [&](TestSite& site) { site.serve(object_target(bad), "", {.ranges = false, .status = 416}); }},
      {"moved away", [&](TestSite& site) {
         site.serve(object_target(bad), "", {.ranges = false, .status = 302,
                                              .headers = {"Location: http://elsewhere.example/x.bin"}});
       }},
  };
  for (const auto& c : cases) {
    const auto serve = [&](TestSite& site) {
      for (const auto& [entry, content] : build) {
        if (entry.sha256 != bad.sha256) site.serve(object_target(entry), pack(content));
      }
      c.serve_bad(site);
    };
    TestSite alone_site = TestSite::start();
    serve(alone_site);
    // One lane and one object: fetch_objects handles this on the calling thread, which gives the
    // error that the run with eight lanes has to match.
    Install alone(alone_site.url("/"), 1);
    alone.context.config.options.same_server = true;
    const auto alone_failed = alone.fetch({bad});

    TestSite site = TestSite::start();
    serve(site);
    Install run(site.url("/"), 8);
    run.context.config.options.same_server = true;
    const log::Capture log;
    const auto failed = run.fetch(entries_of(build));
    // Both runs are checked to have failed before `error()` is called, which is undefined on a
    // result that holds a value.
    ASSERT_FALSE(failed) << c.name;
    ASSERT_FALSE(alone_failed) << c.name;
    EXPECT_EQ(failed.error().text(), alone_failed.error().text()) << c.name;
    expect_only_true_prefixes(run, build);
    EXPECT_EQ(is_there(run.part(bad)), is_there(alone.part(bad))) << c.name;

    TestSite mended = TestSite::start();
    for (const auto& [entry, content] : build) mended.serve(object_target(entry), pack(content));
    Install next(mended.url("/"), 8);
    // The next run gets a new Install, and so counts from zero, but with the downloads of the
    // failed one. The folder is cleared first, as fs::copy gives an error for a file that already
    // exists.
    fs::remove_all(next.folder.path() / "downloads");
    fs::copy(run.folder.path() / "downloads", next.folder.path() / "downloads", fs::copy_options::recursive);
    ASSERT_TRUE(next.fetch(entries_of(build))) << c.name;
    for (const auto& [entry, content] : build) EXPECT_EQ(read_text(next.object(entry)), pack(content)) << c.name;
  }
}

// Cancel with every lane downloading: the run ends at once, keeps every
// ".part" file, and the next run asks for the rest of each. The lock stays
// fresh meanwhile, refreshed by the calling thread alone.
TEST(FetchObjects, CancelWithEightDownloadsRunningEndsAtOnceAndKeepsEveryPart) {
  std::vector<std::pair<FileEntry, std::string>> build;
  for (int i = 0; i < 8; ++i) {
    const std::string content = noise(300 * 1024, 50 + i);
    build.emplace_back(entry_of("big/" + std::to_string(i) + ".pak", content), content);
  }
  TestSite stalling = TestSite::start();
  for (const auto& [entry, content] : build) {
    const std::string packed = pack(content);
    // Each answer promises the whole object, sends its first 100 KiB and then goes silent, so that
    // all eight lanes are caught in the middle of a download.
    stalling.route(object_target(entry),
                   Reply()
                       .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n")
                       .send(packed.substr(0, 100 * 1024))
                       .hang());
  }
  Install run(stalling.url("/"), 8);
  run.context.config.lock_refresh_every = 20ms;
  const auto time_in_lock = [&] {
    return parse_lock_content(vn_sys::read_file(run.lock.path()).value()).time_ms.value_or(0);
  };
  const std::uint64_t taken = time_in_lock();
  std::mutex mutex;
  std::set<std::string> moving;
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
  run.context.progress = [&](const UpdateProgress& record) {
    // Records without bytes are passed over: a file counts as moving once something of it has
    // come. The mutex is needed because the canceller reads the set on another thread.
    if (record.kind != UpdateProgress::Kind::Download || record.done == 0) return;
    const std::lock_guard guard(mutex);
    moving.insert(record.file);
  };
  std::jthread canceller([&] {
    // Waits about 5 s at most (500 times 10 ms), so that a lane that never moves ends in a failed
    // check rather than in a test that hangs.
    for (int i = 0; i < 500; ++i) {
      {
        const std::lock_guard guard(mutex);
        if (moving.size() == build.size()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // With a refresh due every 20 ms, these 300 ms should carry the time in the lock past the 200
    // ms that the check below asks for.
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    run.cancel = true;
  });
  const auto failed = run.fetch(entries_of(build));
  const auto ended = std::chrono::steady_clock::now();
  // Joined before `cancelled_at` is read, because the canceller writes it without the mutex.
  canceller.join();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<UpdateError::Cancelled>()) << failed.error().text();
  ASSERT_TRUE(cancelled_at);
  // Half a second is far below the stall time-out of 5 s, so an end this early comes from Cancel
  // and not from the silent server.
  EXPECT_LT(ended - *cancelled_at, 500ms);
  EXPECT_EQ(moving.size(), build.size());
  EXPECT_GE(time_in_lock(), taken + 200);

  TestSite site = TestSite::start();
  for (const auto& [entry, content] : build) {
    EXPECT_EQ(vn_sys::file_info(run.part(entry)).value().size, 100u * 1024) << entry.path;
    site.serve(object_target(entry), pack(content));
  }
  // The same Install goes on, now with a server that answers in full. `cancel` has to be cleared,
  // or the run would end at once. The 100 KiB on disk are 102400 bytes, the offset each request
  // must name.
  run.context.base = site.url("/");
  run.cancel = false;
  ASSERT_TRUE(run.fetch(entries_of(build)));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), build.size());
  for (const auto& request : requests) EXPECT_EQ(request.header("Range"), "bytes=102400-");
  for (const auto& [entry, content] : build) EXPECT_EQ(read_text(run.object(entry)), pack(content));
}

}  // namespace
}  // namespace vn_update
