/*
 * Reads a site's manifest, then either probes its objects for one byte each or downloads and
 * unpacks them. Both ways first group the manifest's entries by SHA-256, so that an object shared
 * by several files is handled once. Pool workers make the requests, each lane with its own kept
 * connection, while the calling thread takes the results by index, which keeps the reports in
 * manifest order whichever request ends first. A problem coded WebsiteUnreachable ends the run
 * early; other problems are gathered and the checking goes on.
 */
#include "check.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <utility>

#include "check_chunks.h"
#include "check_pages.h"
#include "download.h"
#include "sys/env.h"
#include "sys/file.h"
#include "update/fetch/get_manifest.h"
#include "update/fetch/update_error.h"
#include "update/hash.h"
#include "update/http/body.h"
#include "update/http/exchange.h"
#include "update/http/request_start.h"
#include "update/http/remove_quietly.h"
#include "update/unpack.h"
#include "update/work_pool.h"
#include "update/fetch/fetch_config.h"

namespace sitecheck {
namespace {

namespace fs = std::filesystem;
using vn_launcher::ExitCode;
using vn_update::HttpError;

// A folder of this run in the user's temporary folder, removed with
// everything in it when the check ends, however it ends.
class RunFolder {
 public:
  static std::expected<RunFolder, Problem> make() {
    auto temp = vn_sys::temp_folder();
    if (!temp) return std::unexpected(Problem{ExitCode::NotWritable, "no temporary folder: " + temp.error().text()});
    // The process id in the name keeps two runs at the same time out of each other's folder.
    RunFolder folder(*temp / ("sitecheck-" + std::to_string(vn_sys::current_process_id())));
    // A folder of the same name can only be left from a run that was killed.
    (void)vn_sys::remove_tree(folder.path_);
    // folder already owns the path here, so on failure its destructor removes whatever part of it
    // was made.
    if (auto made = vn_sys::create_folders(folder.path_); !made) {
      return std::unexpected(Problem{ExitCode::NotWritable, "could not make " +
                                                                vn_sys::path_text(folder.path_) +
                                                                ": " + made.error().text()});
    }
    return folder;
  }
  // make hands its folder out through this move. Emptying the other's path leaves one owner;
  // otherwise the destructor of the moved-from folder would delete the tree still in use.
  RunFolder(RunFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RunFolder& operator=(RunFolder&&) = delete;
  ~RunFolder() {
    if (!path_.empty()) (void)vn_sys::remove_tree(path_);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::optional<Problem> check_launcher(std::string_view base, const vn_update::LauncherEntry& launcher,
                                      const fs::path& folder, const vn_update::FetchOptions& options) {
  const fs::path file = folder / launcher.file;
  if (auto problem = download(std::string(base) + launcher.file, file, launcher.bytes,
                              launcher.file, options)) {
    return problem;
  }
  // No reason means that size and hash match. The reason is held by value, so the file can go
  // before the verdict is looked at, on both outcomes.
  const auto reason = vn_update::file_differs(file, launcher.bytes, launcher.sha256);
  vn_update::remove_quietly(file);
  if (!reason) return std::nullopt;
  return Problem{ExitCode::FilesNotRight,
                 "the downloaded " + launcher.file + " did not match the website's list (" + *reason + ")"};
}

// The manifest's entries by the object they name, objects in the order the
// manifest first names them.
std::vector<std::vector<const vn_update::FileEntry*>> entries_by_object(
    const vn_update::Manifest& manifest) {
  // Hashes A, B, A give two groups: A with the first and third entries, B with the second. The
  // groups hold pointers into manifest.files, so the manifest must outlive them and its list must
  // not change meanwhile.
  std::vector<std::vector<const vn_update::FileEntry*>> objects;
  std::map<std::string_view, std::size_t> index;
  for (const auto& entry : manifest.files) {
    // objects.size() is the place a new group is about to get; for a hash seen before, try_emplace
    // keeps the earlier place and fresh is false.
    const auto [at, fresh] = index.try_emplace(entry.sha256, objects.size());
    if (fresh) objects.emplace_back();
    objects[at->second].push_back(&entry);
  }
  return objects;
}

// A failed request or an answer's status as the download path judges them.
Problem request_problem(const HttpError& error, const std::string& name) {
  if (error.kind() == HttpError::Kind::NotFound) {
    return Problem{ExitCode::FilesNotRight,
                   vn_update::UpdateError{vn_update::UpdateError::NotOnWebsite{name}}.text()};
  }
  // A failure worth another try counts as the site being out of reach, which makes the loops over
  // the results stop; anything else is a fault of this one file, and they go on.
  const ExitCode code =
      vn_update::worth_another_try(error) ? ExitCode::WebsiteUnreachable : ExitCode::FilesNotRight;
  return Problem{code, name + ": " + error.text()};
}

// Gives the coding only if there is one to complain of: a missing header, an empty value and
// "identity" all mean the bytes come as they are.
std::optional<std::string> content_coding(const std::vector<vn_update::Header>& headers) {
  const std::string* coding = vn_update::first_header(headers, "content-encoding");
  if (coding == nullptr || coding->empty() || *coding == "identity") return std::nullopt;
  return *coding;
}

// Neither set means that the object is there in the right size and ranges work. Both can be set: a
// 200 with the wrong length is a problem and also shows that ranges are ignored.
struct ProbeResult {
  std::optional<Problem> problem;
  std::optional<std::string> warning;
};

// The first byte of one object: 206 with "bytes 0-0/{packed}" proves it is
// there whole. The one byte is read so that the connection can carry the
// next request.
ProbeResult probe_object(std::string_view base, const vn_update::FileEntry& entry,
                         const vn_update::FetchOptions& options, vn_update::KeptConnection& kept) {
  // Nothing sets this flag, so a probe is never cancelled from here; being constant and atomic, it
  // can be shared by all lanes.
  static const std::atomic<bool> never_cancelled{false};
  const std::string name = "game/objects/" + entry.sha256 + ".bin";
  const auto address = vn_update::address_to_fetch(std::string(base) + name);
  if (!address) return {request_problem(address.error(), entry.path), std::nullopt};
  const vn_update::ExtraHeader range[] = {{"Range", "bytes=0-0"}};
  auto response = vn_update::exchange(*address, range, options, vn_update::deadline_for(options),
                                      never_cancelled, &kept);
  if (!response) return {request_problem(response.error(), entry.path), std::nullopt};
  // A 404 can arrive as an answer and not as an error, so it is turned into NotFound here to get
  // the same text and exit code.
  if (response->status == 404) return {request_problem(HttpError::not_found(), entry.path), std::nullopt};
  ProbeResult result;
  // Looked at before any length, because under a coding the sizes in the headers count coded bytes
  // and cannot be compared with the manifest's packed size.
  if (const auto coding = content_coding(response->headers)) {
    result.warning = "the server applies a content coding (Content-Encoding: " + *coding + ") to " + name +
                     ": launchers refuse it; turn compression off for the objects";
    return result;
  }
  // A 200 carries the whole object, so its Content-Length, if sent, must equal packed; without one
  // only the warning is given. The body is left unread, which is why this connection is not kept
  // for the next probe.
  if (response->status == 200) {
    const std::string* length = vn_update::first_header(response->headers, "content-length");
    if (length != nullptr && *length != std::to_string(entry.packed)) {
      result.problem = Problem{ExitCode::FilesNotRight,
                               entry.path + ": the server's file " + name + " is " + *length +
                                   " bytes, not the manifest's " + std::to_string(entry.packed)};
    }
    result.warning = "the server does not honour byte ranges (200 for Range: bytes=0-0 on " + name +
                     "): launchers cannot resume a download cut short";
    return result;
  }
  if (response->status != 206) {
    return {request_problem(HttpError::status(response->status), entry.path), std::nullopt};
  }
  const std::string want = "bytes 0-0/" + std::to_string(entry.packed);
  const std::string* got = vn_update::first_header(response->headers, "content-range");
  if (got == nullptr || *got != want) {
    result.problem = Problem{ExitCode::FilesNotRight,
                             entry.path + ": the server's file " + name + " is not the size the manifest says (" +
                                 (got == nullptr ? std::string("no Content-Range") : "Content-Range: " + *got) +
                                 ", not " + want + ")"};
    return result;
  }
  const auto framing = vn_update::body_framing(response->headers);
  if (!framing) return {request_problem(framing.error(), entry.path), std::nullopt};
  vn_update::BodyReader reader(*framing);
  // Room for more than the one byte expected. The loop goes on until read_body returns 0, the end
  // of the body, since bytes left over would be taken for the start of the next answer on this
  // connection.
  std::uint8_t byte[16];
  for (;;) {
    const auto piece = vn_update::read_body(reader, response->connection, byte, never_cancelled);
    if (!piece) return {request_problem(piece.error(), entry.path), std::nullopt};
    if (*piece == 0) break;
  }
  // A body that lasts until the server closes leaves no connection to use again, whatever
  // keeps_connection says.
  if (response->keeps_connection && framing->kind != vn_update::BodyFraming::Kind::UntilClose) {
    kept.keep(response->address, std::move(response->connection));
  }
  return result;
}

// The manifest must be asked for again each time (no-cache), or a cache on
// the way keeps players on the build before for as long as it likes.
std::optional<std::string> manifest_cache_warning(std::string_view base, const vn_update::FetchOptions& options) {
  static const std::atomic<bool> never_cancelled{false};
  const auto address = vn_update::address_to_fetch(std::string(base) + "game/manifest.json");
  if (!address) return std::nullopt;
  const auto response = vn_update::exchange(*address, {}, options, vn_update::deadline_for(options), never_cancelled);
  // A manifest that could not be read was already reported.
  if (!response || response->status != 200) return std::nullopt;
  // A server may send several Cache-Control lines, and no-cache in one of them is enough, also
  // among other directives as in "no-cache, must-revalidate". The warning below quotes just the
  // first line.
  for (const auto& header : response->headers) {
    if (header.name == "cache-control" && header.value.find("no-cache") != std::string::npos) return std::nullopt;
  }
  const std::string* control = vn_update::first_header(response->headers, "cache-control");
  return "game/manifest.json is served without \"no-cache\" in Cache-Control (" +
         (control == nullptr ? std::string("none") : "\"" + *control + "\"") +
         "): a cache on the way may keep players on the build before";
}

}  // namespace

Presence check_presence(std::string_view base, const vn_update::Manifest& manifest,
                        const vn_update::FetchOptions& options, bool first_only) {
  Presence presence;
  if (auto warning = manifest_cache_warning(base, options)) presence.warnings.push_back(std::move(*warning));
  auto objects = entries_by_object(manifest);
  if (first_only && objects.size() > 1) objects.resize(1);
  // No more lanes than objects, but at least one for an empty manifest: with connections at 8,
  // three objects would take 3 lanes and none would take 1.
  const unsigned lanes = std::min<unsigned>(vn_update::FetchConfig{}.connections,
                                            static_cast<unsigned>(std::max<std::size_t>(objects.size(), 1)));
  // Declared before the pool and so destroyed after it, because the pool's jobs use these
  // connections by reference.
  std::vector<vn_update::KeptConnection> kept(lanes);
  vn_update::WorkPool<ProbeResult> pool(objects.size(), lanes, [&](std::size_t index, unsigned lane) {
    return probe_object(base, *objects[index].front(), options, kept[lane]);
  });
  bool ranges_warned = false, coding_warned = false;
  for (std::size_t index = 0; index < objects.size(); ++index) {
    ProbeResult result = pool.take(index);
    if (result.warning) {
      // The kind of a warning is told by its opening words. If the coding message in probe_object
      // is reworded, this test must follow, or it would count as a range warning and could be
      // dropped as a repeat.
      bool& warned = result.warning->starts_with("the server applies") ? coding_warned : ranges_warned;
      if (!warned) presence.warnings.push_back(std::move(*result.warning));
      warned = true;
    }
    if (!result.problem) continue;
    presence.problems.push_back(std::move(*result.problem));
    // Objects after this one are not reported on; the problems and warnings gathered so far are
    // still returned.
    if (presence.problems.back().code == ExitCode::WebsiteUnreachable) {
      pool.stop();
      break;
    }
  }
  return presence;
}

std::expected<vn_update::Manifest, Problem> read_site_manifest(std::string_view base,
                                                               const vn_update::FetchOptions& options,
                                                               std::string_view maker_key_pem) {
  auto manifest = vn_update::get_manifest(base, options, maker_key_pem);
  if (manifest) {
    // Has to come before the manifest is handed out: the other checks go by manifest.files, which
    // for a paged manifest must include the files of its pages.
    if (auto problem = read_site_pages(base, *manifest, options)) return std::unexpected(std::move(*problem));
    return std::move(*manifest);
  }
  const vn_update::UpdateError& error = manifest.error();
  // The launcher's own judgement: a manifest that is not there yet or does
  // not read is the site's fault; any other failure means it was not reached.
  const std::string address = std::string(base) + "game/manifest.json";
  // A 404 is an Http error like a broken connection, so it is picked out first; otherwise it would
  // fall through to WebsiteUnreachable although the site did answer.
  if (const auto* http = error.get<vn_update::UpdateError::Http>();
      http != nullptr && http->error.kind() == HttpError::Kind::NotFound) {
    return std::unexpected(Problem{ExitCode::FilesNotRight, address + " is not there"});
  }
  if (error.is<vn_update::UpdateError::BadManifest>() || error.is<vn_update::UpdateError::NewerFormat>() ||
      error.is<vn_update::UpdateError::NotSigned>()) {
    return std::unexpected(Problem{ExitCode::FilesNotRight, error.text()});
  }
  return std::unexpected(Problem{ExitCode::WebsiteUnreachable, address + ": " + error.text()});
}

std::size_t object_count(const vn_update::Manifest& manifest) {
  // Uses the same grouping as the checks, so the count agrees with the objects check_files goes
  // through.
  return entries_by_object(manifest).size();
}

FilesChecked check_files(std::string_view base, const vn_update::Manifest& manifest,
                         const vn_update::FetchOptions& options) {
  auto folder = RunFolder::make();
  // Without a folder there is nowhere to download to, so this is the only problem returned and
  // both chunk counts stay 0.
  if (!folder) return {{std::move(folder.error())}};
  FilesChecked checked;
  std::vector<Problem>& problems = checked.problems;
  // Stores the problem and tells whether to go on: false once the site cannot be reached.
  const auto keep = [&problems](Problem problem) {
    problems.push_back(std::move(problem));
    return problems.back().code != ExitCode::WebsiteUnreachable;
  };

  // Objects come several at once, as the launcher fetches them, and are
  // judged in the manifest's order.
  {
    // The block ends the pool and closes its kept connections before the chunks are checked.
    const auto objects = entries_by_object(manifest);
    const unsigned lanes = std::min<unsigned>(vn_update::FetchConfig{}.connections,
                                              static_cast<unsigned>(std::max<std::size_t>(objects.size(), 1)));
    std::vector<vn_update::KeptConnection> kept(lanes);
    // One for each lane, like the connections, so that jobs running at once share neither.
    std::vector<vn_update::Unpacker> unpackers(lanes);
    vn_update::WorkPool<std::vector<Problem>> pool(
        objects.size(), lanes, [&](std::size_t index, unsigned lane) {
          const auto& entries = objects[index];
          const std::string name = "game/objects/" + entries.front()->sha256 + ".bin";
          // Named by its hash, which is different for each group, so two lanes never write the
          // same file.
          const fs::path object = folder->path() / (entries.front()->sha256 + ".bin");
          std::vector<Problem> found;
          // Without the object there is nothing to unpack, so one failed download gives one
          // problem, under the path of the first entry, however many entries share it.
          if (auto problem = download(std::string(base) + name, object, entries.front()->packed,
                                      entries.front()->path, options, &kept[lane])) {
            found.push_back(std::move(*problem));
            return found;
          }
          // Entries that share a hash can still differ in what else they state, so each is tried,
          // even after another has failed, and reported under its own path.
          for (const auto* entry : entries) {
            const auto unpacked = unpackers[lane].unpack_object(*entry, object, {});
            if (!unpacked) {
              found.push_back(Problem{ExitCode::FilesNotRight,
                                      "the object " + name + " of " + entry->path + " " + unpacked.error().text()});
            }
          }
          // Removed as soon as its entries are done, so the temporary folder need not hold the
          // whole build at once.
          vn_update::remove_quietly(object);
          return found;
        });
    for (std::size_t index = 0; index < objects.size(); ++index) {
      // The jobs only return what they found; problems is changed by the calling thread alone and
      // needs no lock.
      for (Problem& problem : pool.take(index)) {
        if (!keep(std::move(problem))) {
          pool.stop();
          // Skips the chunks and the launcher file as well, so both chunk counts are still 0 in
          // this result.
          return checked;
        }
      }
    }
  }
  // Then the chunks of format 2, which updates fetch in place of objects.
  ChunksChecked chunks = check_chunks(base, manifest, options, folder->path());
  // Copied before the problems are gone through, so that the counts are there even if the loop
  // returns early.
  checked.chunk_lists = chunks.lists;
  checked.chunks = chunks.chunks;
  for (Problem& problem : chunks.problems) {
    if (!keep(std::move(problem))) return checked;
  }
  if (manifest.launcher) {
    if (auto problem = check_launcher(base, *manifest.launcher, folder->path(), options)) {
      // The answer of keep is not needed, as nothing is left to check after the launcher file.
      keep(std::move(*problem));
    }
  }
  return checked;
}

}  // namespace sitecheck
