// The update road against every kind of fault the test site can serve, on
// the object request and on the manifest request: each row checks the exit
// code, the log line and what the person is told, that the installed
// version stays current and whole and that what came is kept as the rules
// say; then a run against a good site finishes the update, going on from
// what the faulty run left.
//
// Rows run the real launcher, except the stalls: the launcher waits 30 s
// for a stalled server, so those rows run the same road in this process
// with a stall time-out of a fraction of a second. One stall row runs the
// launcher itself on the manifest, whose request ends after its own 10 s.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "campaign.h"
#include "launcher/flow/update_road.h"
#include "launcher/flow_context.h"
#include "recording_ui.h"
#include "road_test.h"
#include "update/log.h"

namespace {

using namespace vn_e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vn_test::ServeOptions;

enum class Target { Object, Manifest };
// Stall rows run the road in this process with a short stall time-out.
enum class Runner { Launcher, InProcess };

constexpr auto k_short_stall = 200ms;
constexpr const char* k_unreachable = "Could not reach 127.0.0.1. Check your internet, then try again.";
constexpr const char* k_uploading = "The update is still being uploaded. Try again in a few minutes.";
constexpr const char* k_not_right = "A file of the update was not right, so nothing changed. Try again later.";

std::string head(std::string_view status, const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const auto& line : headers) out += line + "\r\n";
  return out + "\r\n";
}

std::string length(std::uint64_t count) { return "Content-Length: " + std::to_string(count); }

std::string hex(std::uint64_t n) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
  return text;
}

std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string redirect_to(const std::string& location) {
  return head("302 Found", {"Location: " + location, length(0)});
}

struct Row {
  std::string name;
  Target target;
  // Puts the fault on the site at `path`; `hops` is a folder of paths of
  // the row's own for redirects.
  std::function<void(TestSite&, const std::string& path, const std::string& hops)> fault;
  std::uint32_t code;
  std::string logged;   // a fragment of the run's log
  std::string printed;  // a line the person is told
  // Requests for the faulty path in the faulty run.
  std::size_t tries;
  // The good beginning of the object that an earlier run left in its
  // ".part" file.
  std::optional<std::uint64_t> part_before;
  // What the ".part" file holds after the run; none: no ".part" file.
  std::optional<std::uint64_t> part_after;
  Runner runner = Runner::Launcher;
  // The base address instead of the site's: a refused connection.
  std::optional<std::string> base;
};

class FaultMatrix : public RoadTest {
 protected:
  FaultMatrix() {
    // The game is never started here (--no-start): a few bytes stand for it.
    old_files_ = Files{{"Game.exe", "MZ the game"}, {"data/level.txt", "level one"}};
    new_files_ = Files{{"Game.exe", "MZ the game"}, {"data/level.txt", "level two"}};
    new_files_["data/pack.bin"] = noise(48 * 1024, 77);
    old_manifest_ = manifest_of("1.0.0", "a", old_files_);
    new_manifest_ = manifest_of("1.0.1", "b", new_files_);
    object_ = pack(new_files_["data/pack.bin"]);
    manifest_text_ = write_manifest(new_manifest_);
  }

  void serve_good() { put_on_site("1.0.1", "b", new_files_); }

  std::string pack_target() const { return object_target(new_files_.at("data/pack.bin")); }
  std::string level_target() const { return object_target(new_files_.at("data/level.txt")); }
  fs::path pack_object() const { return object_path(root_, new_manifest_.files.at(2).sha256); }
  fs::path pack_part() const {
    fs::path part = pack_object();
    part += ".part";
    return part;
  }

  std::vector<Row> rows() const;

  // The road in this process, as the launcher runs it with --update
  // --no-start, but with a short stall time-out; what it told and logged
  // is gathered as the launcher would print and log it.
  LaunchResult run_in_process(const std::string& base) {
    vn_launcher::CommandLine command_line;
    command_line.update = true;
    command_line.quiet = true;
    command_line.no_start = true;
    vn_launcher::Environment environment;
    environment.exe_path = root_ / "Varnel.exe";
    environment.retry_ms = 0;
    RecordingUi ui;
    std::atomic<bool> cancel{false};
    vn_launcher::FlowContext context{vn_launcher::Root{root_, vn_launcher::RootSource::Given}, base, command_line,
                                     environment, ui, cancel};
    context.fetch_options.stall_timeout = k_short_stall;
    vn_update::log::Capture capture;
    const vn_launcher::ExitCode code = vn_launcher::update_road(context);
    LaunchResult result{static_cast<std::uint32_t>(vn_launcher::code_number(code)), "", ""};
    for (const auto& line : capture.lines()) result.log += line + "\n";
    for (const auto& message : ui.asked) result.output += message.text + "\n";
    for (const auto& message : ui.told) result.output += message.text + "\n";
    return result;
  }

  std::size_t requests_for(std::size_t from, const std::string& target) const {
    const auto all = site_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                                   [&](const auto& r) { return r.target() == target; }));
  }

  // One row; false when it failed (its expectations say why).
  bool run_row(const Row& row, int index);

  Files old_files_;
  Files new_files_;
  Manifest old_manifest_;
  Manifest new_manifest_;
  std::string object_;
  std::string manifest_text_;
};

std::vector<Row> FaultMatrix::rows() const {
  const std::string& o = object_;
  const std::string& m = manifest_text_;
  const std::uint64_t p = o.size();
  const std::uint64_t n = p / 2;  // where cuts and stalls come in the object
  const std::string cut = o.substr(0, n);
  const std::string ok = head("200 OK", {length(p)});
  const std::string chunked = head("200 OK", {"Transfer-Encoding: chunked"});
  const std::string range = "bytes " + std::to_string(n) + "-" + std::to_string(p - 1) + "/" + std::to_string(p);
  const std::string stopped = "the update stopped: ";
  // Each row has a site of its own: "{site}" stands for its host and port.
  const std::string object_address = "http://{site}" + pack_target();
  const std::string manifest_address = "http://{site}/game/manifest.json: ";

  auto raw = [](std::string bytes) {
    return [bytes](TestSite& site, const std::string& path, const std::string&) { site.route(path, Reply().send(bytes)); };
  };
  auto reply = [](Reply r) {
    return [r](TestSite& site, const std::string& path, const std::string&) { site.route(path, r); };
  };
  auto served = [](std::string bytes, ServeOptions options) {
    return [bytes, options](TestSite& site, const std::string& path, const std::string&) {
      site.serve(path, bytes, options);
    };
  };
  // The path moves `count` times, through the row's own hops, to the good object.
  auto redirects = [o](int count) {
    return [o, count](TestSite& site, const std::string& path, const std::string& hops) {
      site.route(path, Reply().send(redirect_to(hops + "1")));
      for (int i = 1; i < count; ++i) {
        site.route(hops + std::to_string(i), Reply().send(redirect_to(hops + std::to_string(i + 1))));
      }
      site.serve(hops + std::to_string(count), o);
    };
  };
  const std::string other = pack(noise(48 * 1024, 78));
  EXPECT_EQ(other.size(), p) << "an object of another file of the same packed size";

  using T = Target;
  std::vector<Row> rows = {
      // The object request.
      {"refused connection", T::Object, raw(redirect_to("http://127.0.0.1:1/objects")), 2,
       stopped + "the server could not be reached: 127.0.0.1:1: ", k_unreachable, 4, {}, {}},
      {"stall before the head", T::Object, reply(Reply().hang()), 2,
       stopped + "the server stopped answering; the downloads are kept", k_unreachable, 4, {}, {}, Runner::InProcess},
      {"stall inside the head", T::Object, reply(Reply().send("HTTP/1.1 200 OK\r\nContent-Le").hang()), 2,
       stopped + "the server stopped answering", k_unreachable, 4, {}, {}, Runner::InProcess},
      {"stall inside the body", T::Object, reply(Reply().send(ok + cut).hang()), 2,
       stopped + "the server stopped answering", k_unreachable, 4, {}, n, Runner::InProcess},
      {"closed without an answer", T::Object, reply(Reply()), 2,
       stopped + "the line was cut: the server closed without an answer", k_unreachable, 4, {}, {}},
      {"cut after a line of the head", T::Object, raw("HTTP/1.1 200 OK\r\n"), 2,
       stopped + "the line was cut: the answer was cut in its head", k_unreachable, 4, {}, {}},
      {"cut inside a line of the head", T::Object, raw("HTTP/1.1 200 OK\r\nContent-Le"), 2,
       stopped + "the line was cut: the answer was cut in its head", k_unreachable, 4, {}, {}},
      {"cut in the body", T::Object, raw(ok + cut), 2,
       stopped + "the line was cut: the answer ended " + std::to_string(p - n) + " of " + std::to_string(p) +
           " bytes early",
       k_unreachable, 4, {}, n},
      {"cut at the end of a chunk", T::Object, raw(chunked + hex(n) + "\r\n" + cut + "\r\n"), 2,
       stopped + "the line was cut: a chunk was cut short", k_unreachable, 4, {}, n},
      // A reset may throw away what the client had not read yet: where the
      // body would end is not certain, so the reset comes in the head.
      // Every byte came: the next try finds the ".part" file whole and asks nothing.
      {"every byte, then cut before the last chunk", T::Object, raw(chunked + hex(p) + "\r\n" + o + "\r\n"), 0,
       "data/pack.bin: the line was cut: a chunk was cut short; trying again in 0 ms",
       "Varnel 1.0.0 \u2192 1.0.1: 2 files downloaded (", 1, {}, {}},
      {"reset in the head", T::Object, reply(Reply().send("HTTP/1.1 200 OK\r\n").abort()), 2,
       stopped + "the line was cut: ", k_unreachable, 4, {}, {}},
      {"cut every 20000 bytes, resumed", T::Object, served(o, {.cut_after = 20000}), 0,
       "data/pack.bin: the line was cut: the answer ended ", "Varnel 1.0.0 \u2192 1.0.1: 2 files downloaded (", 3,
       {}, {}},
      {"Content-Length too short", T::Object, raw(head("200 OK", {length(p - 1)}) + o.substr(0, p - 1)), 2,
       stopped + "the server's file is not the size the manifest says (" + std::to_string(p - 1) +
           " bytes from byte 0, not " + std::to_string(p) + ")",
       k_unreachable, 1, {}, {}},
      {"Content-Length too long", T::Object, raw(head("200 OK", {length(p + 1)}) + o), 2,
       stopped + "the server's file is not the size the manifest says (" + std::to_string(p + 1) +
           " bytes from byte 0, not " + std::to_string(p) + ")",
       k_unreachable, 1, {}, {}},
      {"longer than the manifest says, no length", T::Object, raw(head("200 OK", {}) + o + "more"), 2,
       stopped + "the server's file is longer than the manifest says", k_unreachable, 1, {}, {}},
      {"Content-Length no number", T::Object, raw(head("200 OK", {"Content-Length: 1e3"}) + o), 2,
       stopped + "a Content-Length of \"1e3\" is no length", k_unreachable, 1, {}, {}},
      {"two Content-Lengths", T::Object, raw(head("200 OK", {length(p), length(p + 1)}) + o), 2,
       stopped + "two Content-Lengths that disagree", k_unreachable, 1, {}, {}},
      {"chunk size no number", T::Object, raw(chunked + "zz\r\n" + o + "\r\n0\r\n\r\n"), 2,
       stopped + "a chunk size of \"zz\" is no size", k_unreachable, 1, {}, 0},
      {"chunk longer than its size", T::Object, raw(chunked + hex(n) + "\r\n" + o + "\r\n0\r\n\r\n"), 2,
       stopped + "the line was cut: a chunk was cut short", k_unreachable, 4, {}, n},
      {"range that starts elsewhere", T::Object,
       raw(head("206 Partial Content", {"Content-Range: bytes 0-" + std::to_string(p - 1) + "/" + std::to_string(p),
                                        length(p)}) +
           o),
       2,
       stopped + object_address + " sent \"bytes 0-" + std::to_string(p - 1) + "/" + std::to_string(p) + "\" for \"" +
           range + "\"",
       k_unreachable, 1, n, {}},
      {"wrong Content-Range", T::Object,
       raw(head("206 Partial Content", {"Content-Range: " + range + "0", length(p - n)}) + o.substr(n)), 2,
       stopped + object_address + " sent \"" + range + "0\" for \"" + range + "\"", k_unreachable, 1, n, {}},
      {"a part not asked for", T::Object,
       raw(head("206 Partial Content", {"Content-Range: bytes 0-" + std::to_string(p - 1) + "/" + std::to_string(p),
                                        length(p)}) +
           o),
       2, stopped + object_address + " sent a part of the file it was not asked for", k_unreachable, 1, {}, {}},
      {"416", T::Object, raw(head("416 Range Not Satisfiable", {length(0)})), 2,
       stopped + "the server answered 416", k_unreachable, 2, n, {}},
      {"200 for a range request", T::Object, served(o, {.ranges = false}), 0,
       object_address + " does not go on where a download stopped: from 0",
       "Varnel 1.0.0 \u2192 1.0.1: 2 files downloaded (", 1, n, {}},
      {"redirect loop", T::Object, raw(redirect_to(pack_target())), 2, stopped + "moved more than 3 times",
       k_unreachable, 4, {}, {}},
      {"moved, but not said where", T::Object, raw(head("302 Found", {length(0)})), 2,
       stopped + "moved, but not said where", k_unreachable, 1, {}, {}},
      {"four redirects", T::Object, redirects(4), 2, stopped + "moved more than 3 times", k_unreachable, 1, {}, {}},
      {"three redirects", T::Object, redirects(3), 0, " moved to ", "Varnel 1.0.0 \u2192 1.0.1: 2 files downloaded (", 1,
       {}, {}},
      {"Content-Encoding gzip", T::Object, served(o, {.headers = {"Content-Encoding: gzip"}}), 2,
       stopped + "the server changed the file on the way", k_unreachable, 1, {}, {}},
      {"Transfer-Encoding gzip, chunked", T::Object,
       raw(head("200 OK", {"Transfer-Encoding: gzip, chunked"}) + hex(p) + "\r\n" + o + "\r\n0\r\n\r\n"), 2,
       stopped + "the server changed the file on the way", k_unreachable, 1, {}, {}},
      {"not HTTP", T::Object, raw("HTXP/1.1 200 OK\r\n" + length(p) + "\r\n\r\n" + o), 2,
       stopped + "the server did not answer in HTTP", k_unreachable, 1, {}, {}},
      {"no status", T::Object, raw("HTTP/1.1 OK\r\n" + length(p) + "\r\n\r\n" + o), 2,
       stopped + "the answer has no status", k_unreachable, 1, {}, {}},
      {"head too big", T::Object, raw(head("200 OK", {length(p), "X-Pad: " + std::string(16384, 'a')}) + o), 2,
       stopped + "the answer's head is too big", k_unreachable, 1, {}, {}},
      {"500", T::Object, served(o, {.status = 500}), 2, stopped + "the server answered 500", k_unreachable, 1, {}, {}},
      {"404", T::Object, served("not here", {.status = 404}), 4, "the website does not have data/pack.bin yet: nothing changed",
       k_uploading, 1, {}, {}},
      {"inflates to another file", T::Object, served(other, {}), 4,
       "data/pack.bin came twice and was not right either time: the object inflates to another file", k_not_right, 2,
       {}, {}},
      {"not zlib", T::Object, served(noise(p, 79), {}), 4,
       "data/pack.bin came twice and was not right either time: the object does not inflate (", k_not_right, 2, {}, {}},

      // The manifest request: the person is asked once, in quiet mode the
      // answer is Cancel; a manifest that is not whole reads as one not
      // uploaded yet.
      {"refused connection", T::Manifest, nullptr, 2,
       "http://127.0.0.1:1/game/manifest.json: the server could not be reached: 127.0.0.1:1: ", k_unreachable, 0, {},
       {}, Runner::Launcher, "http://127.0.0.1:1/"},
      {"stall before the head", T::Manifest, reply(Reply().hang()), 2,
       manifest_address + "the server stopped answering", k_unreachable, 1, {}, {}, Runner::InProcess},
      {"stall before the head, for the launcher's own 10 s", T::Manifest, reply(Reply().hang()), 2,
       manifest_address + "the server stopped answering", k_unreachable, 1, {}, {}},
      {"stall inside the body", T::Manifest,
       reply(Reply().send(head("200 OK", {length(m.size())}) + m.substr(0, m.size() / 2)).hang()), 2,
       manifest_address + "the server stopped answering", k_unreachable, 1, {}, {}, Runner::InProcess},
      {"cut in the head", T::Manifest, raw("HTTP/1.1 200 OK\r\n"), 2,
       manifest_address + "the line was cut: the answer was cut in its head", k_unreachable, 1, {}, {}},
      {"cut in the body", T::Manifest, raw(head("200 OK", {length(m.size())}) + m.substr(0, m.size() / 2)), 2,
       manifest_address + "the line was cut: the answer ended ", k_unreachable, 1, {}, {}},
      {"reset", T::Manifest, reply(Reply().abort()), 2, manifest_address + "the line was cut: ", k_unreachable, 1, {},
       {}},
      {"reset in a body without a length", T::Manifest,
       reply(Reply().send(head("200 OK", {}) + m.substr(0, m.size() / 2)).sleep_ms(50).abort()), 2,
       manifest_address + "the line was cut: ", k_unreachable, 1, {}, {}},
      {"Content-Length too short", T::Manifest,
       raw(head("200 OK", {length(m.size() - 5)}) + m.substr(0, m.size() - 5)), 4, "the website's manifest: ",
       k_uploading, 1, {}, {}},
      {"redirect loop", T::Manifest, raw(redirect_to("/game/manifest.json")), 2,
       manifest_address + "moved more than 3 times", k_unreachable, 4, {}, {}},
      {"redirect to another server", T::Manifest,
       [](TestSite& site, const std::string& path, const std::string&) {
         site.route(path, Reply().send(redirect_to("http://localhost:" + std::to_string(site.port()) + path)));
       },
       2, manifest_address + "moved to another server (http://localhost:{port})", k_unreachable, 1, {}, {}},
      {"Content-Encoding gzip", T::Manifest, served(m, {.headers = {"Content-Encoding: gzip"}}), 2,
       manifest_address + "the server changed the file on the way", k_unreachable, 1, {}, {}},
      {"not HTTP", T::Manifest, raw("HTXP/1.1 200 OK\r\n\r\n" + m), 2,
       manifest_address + "the server did not answer in HTTP", k_unreachable, 1, {}, {}},
      {"416", T::Manifest, raw(head("416 Range Not Satisfiable", {length(0)})), 2,
       manifest_address + "the server answered 416", k_unreachable, 1, {}, {}},
  };
  return rows;
}

bool FaultMatrix::run_row(const Row& row, int index) {
  const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  root_ = folder_.path() / ("root-" + std::to_string(index));
  // A site of its own: the requests it saw are this row's alone.
  site_ = TestSite::start();
  const std::string port = std::to_string(site_.port());
  const std::string logged = replaced(replaced(row.logged, "{site}", "127.0.0.1:" + port), "{port}", port);
  installed("1.0.0", "a", old_files_);
  // A copy of this launcher's version in the root, so that no run copies
  // the launcher there: the rows cost what their faults cost.
  write_file(root_ / "Varnel.exe", "MZ " + std::string(vn_update::k_version_marker) +
                                         std::string(vn_update::own_version()) + '\0');
  serve_good();
  const std::string path = row.target == Target::Object ? pack_target() : "/game/manifest.json";
  if (row.fault) row.fault(site_, path, "/hops/" + std::to_string(index) + "/");
  if (row.part_before) write_file(pack_part(), object_.substr(0, *row.part_before));
  const std::string base = row.base.value_or(site_.url("/"));

  std::size_t from = site_.requests().size();
  const LaunchResult run =
      row.runner == Runner::InProcess
          ? run_in_process(base)
          : launch({"--base", base, "--update", "--no-start"}, {{"VARNEL_RETRY_MS", "0"}});
  EXPECT_EQ(run.exit_code, row.code) << run.log << run.output;
  EXPECT_NE(run.log.find(logged), std::string::npos) << logged << "\n" << run.log;
  EXPECT_NE(run.output.find(row.printed), std::string::npos) << run.output;
  EXPECT_EQ(requests_for(from, path), row.tries) << "requests for " << path;
  if (row.runner == Runner::Launcher) {
    EXPECT_NE(run.log.find("INFO  exit " + std::to_string(row.code) + "\n"), std::string::npos) << run.log;
  }
  if (row.code == 0) {
    EXPECT_EQ(state().current, "1.0.1-b");
    EXPECT_TRUE(is_whole(root_, new_manifest_));
    EXPECT_FALSE(is_there(pack_part()));
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before;
  }

  // Nothing lost: the installed version is current and whole, a failed
  // road still leads to the start of the game, no half-built version.
  EXPECT_EQ(state().current, "1.0.0-a");
  EXPECT_TRUE(is_whole(root_, old_manifest_));
  for (const auto& [file, content] : old_files_) {
    EXPECT_EQ(read_text(version_dir(root_, "1.0.0-a") / file), content) << file;
  }
  EXPECT_FALSE(is_there(version_dir(root_, "1.0.1-b")));
  EXPECT_NE(run.log.find("--no-start: 1.0.0-a is not started"), std::string::npos) << run.log;
  // What came is kept: the other object whole or, when the fault stopped
  // it on its way (objects come several at once), as far as it came; the
  // faulty one's ".part" file as far as it was right.
  const vn_update::FileEntry& level = new_manifest_.files.at(1);
  const bool level_whole = is_there(object_path(root_, level.sha256));
  if (row.target != Target::Object) {
    EXPECT_FALSE(level_whole);
  }
  // Stopped after its last byte, its ".part" is whole and needs no request.
  const auto level_part = vn_sys::file_info(fs::path(object_path(root_, level.sha256)) += ".part");
  const bool level_came = level_whole || (level_part && level_part->size == level.packed);
  EXPECT_FALSE(is_there(pack_object()));
  const auto part = vn_sys::file_info(pack_part());
  EXPECT_EQ(part ? std::optional<std::uint64_t>(part->size) : std::nullopt, row.part_after);
  if (part && row.part_after) {
    EXPECT_EQ(read_text(pack_part()), object_.substr(0, *row.part_after));
  }

  // A good site: the update finishes from there, asking only for what is
  // still missing, from where the ".part" file ends.
  serve_good();
  from = site_.requests().size();
  const LaunchResult next = launch(with_base({"--update", "--no-start"}), {{"VARNEL_RETRY_MS", "0"}});
  EXPECT_EQ(next.exit_code, 0u) << next.log << next.output;
  EXPECT_EQ(state().current, "1.0.1-b");
  EXPECT_TRUE(is_whole(root_, new_manifest_));
  EXPECT_EQ(requests_for(from, level_target()), level_came ? 0u : 1u);
  std::vector<std::optional<std::string>> ranges;
  const auto all = site_.requests();
  for (auto at = all.begin() + static_cast<std::ptrdiff_t>(from); at != all.end(); ++at) {
    if (at->target() == pack_target()) ranges.push_back(at->header("Range"));
  }
  const std::optional<std::string> wanted =
      row.part_after && *row.part_after > 0 ? std::optional("bytes=" + std::to_string(*row.part_after) + "-")
                                            : std::nullopt;
  EXPECT_EQ(ranges, std::vector<std::optional<std::string>>{wanted});
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before;
}

// CI goes through the table once; a longer campaign goes through it again
// and again (VARNEL_CAMPAIGN_ROUNDS), to catch a fault whose outcome depends
// on timing.
TEST_F(FaultMatrix, EachFaultEndsAsDocumentedLosesNothingAndTheNextRunGoesOn) {
  const auto began = Clock::now();
  const std::vector<Row> table = rows();
  const std::uint64_t passes = vn_campaign::rounds(1);
  int index = 0;
  int failed = 0;
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    for (const Row& row : table) {
      const std::string name = std::string(row.target == Target::Object ? "object: " : "manifest: ") + row.name;
      SCOPED_TRACE("pass " + std::to_string(pass + 1) + ", " + name);
      const auto row_began = Clock::now();
      if (!run_row(row, index++)) ++failed;
      std::printf("  %-60s %5lld ms\n", name.c_str(),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - row_began).count()));
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  vn_campaign::report("faults", std::string(VARNEL_BUILD_NAME) + ": " + std::to_string(table.size()) +
                                    " fault rows x " + std::to_string(passes) + " passes, " + std::to_string(failed) +
                                    " not as documented, " + std::to_string(seconds) + " s");
}

}  // namespace
