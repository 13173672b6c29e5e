#include "publish.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chunk_objects.h"
#include "folder_pages.h"
#include "launcher_file.h"
#include "make_object.h"
#include "pack.h"
#include "page_objects.h"
#include "prune.h"
#include "sys/file.h"
#include "sys/os_string.h"
#include "temp_file.h"
#include "update/hash.h"
#include "update/manifest_pages.h"
#include "update/signing/key_file.h"
#include "update/signing/manifest_signature.h"
#include "update/unpack.h"
#include "update/version.h"
#include "update/work_pool.h"
#include "sys/unicode.h"

namespace publish {
namespace {

using vn_update::Error;
using vn_update::FileEntry;
using vn_update::Manifest;

std::string shown(const fs::path& path) { return vn_sys::path_text(path); }

Error sys_error(const std::string& what, const fs::path& path, const vn_sys::SysError& error) {
  return Error(what + " " + shown(path) + ": " + error.text());
}

// Writes `content` into the temporary file and hands it to the disk.
std::expected<void, Error> write_temp(const TempFile& temp, std::string_view content) {
  auto file = vn_sys::File::open(temp.path(), vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareRead);
  if (!file) return std::unexpected(sys_error("could not create", temp.path(), file.error()));
  if (auto written = file->write_all(content.data(), content.size()); !written) {
    return std::unexpected(sys_error("could not write", temp.path(), written.error()));
  }
  if (auto flushed = file->flush_to_disk(); !flushed) {
    return std::unexpected(sys_error("could not write", temp.path(), flushed.error()));
  }
  return {};
}

// Writes `content` under a temporary name, hands it to the disk and renames
// it into place, so a reader sees the old file or the new one, never a part.
std::expected<void, Error> write_into_place(const fs::path& path, std::string_view content,
                                            std::chrono::milliseconds budget) {
  TempFile temp(temp_name(path));
  if (auto written = write_temp(temp, content); !written) return written;
  return rename_into_place(temp, path, budget);
}

// The manifest and its signature change as a pair. Both are written under
// their temporary names first, so that a full disk or a file in the way
// stops the pair before either changes; then the signature goes in, then the
// manifest. When the manifest cannot go in, the signature before is put back
// (or the new one removed, when there was none): the website never pairs a
// manifest with the signature of another.
std::expected<void, Error> place_signed_manifest(const fs::path& output_folder, std::string_view manifest,
                                                 std::string_view signature,
                                                 std::chrono::milliseconds budget) {
  const fs::path manifest_file = manifest_path(output_folder);
  const fs::path signature_file = signature_path(output_folder);
  TempFile signature_temp(temp_name(signature_file));
  if (auto written = write_temp(signature_temp, signature); !written) return written;
  TempFile manifest_temp(temp_name(manifest_file));
  if (auto written = write_temp(manifest_temp, manifest); !written) return written;

  std::optional<std::string> before;
  if (auto read = vn_sys::read_file(signature_file)) {
    before = std::move(*read);
  } else if (!read.error().is_not_found()) {
    return std::unexpected(sys_error("could not read", signature_file, read.error()));
  }
  if (auto placed = rename_into_place(signature_temp, signature_file, budget); !placed) return placed;
  auto placed = rename_into_place(manifest_temp, manifest_file, budget);
  if (placed) return placed;

  std::expected<void, Error> back;
  if (before) {
    back = write_into_place(signature_file, *before, budget);
  } else if (auto removed = vn_sys::remove_file(signature_file); !removed) {
    back = std::unexpected(sys_error("could not remove", signature_file, removed.error()));
  }
  if (!back) {
    return std::unexpected(Error(placed.error().text() + "; the signature before could not be put back: " +
                                 back.error().text()));
  }
  return placed;
}

struct BuildFile {
  std::string path;  // in the build, "/" between folders
  fs::path source;
  std::uint64_t bytes = 0;
};

// Every plain file under `folder`. Links and special files are refused: a
// link would publish something outside the build, or the same file twice,
// and the launcher can make neither.
std::expected<void, Error> list_files(const fs::path& folder, const std::string& prefix,
                                      std::vector<BuildFile>& files) {
  auto entries = vn_sys::list_folder(folder);
  if (!entries) return std::unexpected(sys_error("could not list", folder, entries.error()));
  for (const vn_sys::DirEntry& entry : *entries) {
    const fs::path source = folder / entry.name;
    auto name = vn_sys::to_utf8(entry.name);
    if (!name) return std::unexpected(Error(shown(source) + ": the name is not valid Unicode"));
    switch (entry.info.kind) {
      case vn_sys::EntryKind::File:
        files.push_back(BuildFile{prefix + *name, source, entry.info.size});
        break;
      case vn_sys::EntryKind::Folder:
        if (auto inner = list_files(source, prefix + *name + "/", files); !inner) return inner;
        break;
      case vn_sys::EntryKind::Other:
        return std::unexpected(Error(shown(source) +
                                     " is a link or a special file: only plain files and folders "
                                     "can be published"));
    }
  }
  return {};
}

std::expected<std::vector<BuildFile>, Error> list_build(const fs::path& build_folder) {
  std::vector<BuildFile> files;
  if (auto listed = list_files(build_folder, "", files); !listed) {
    return std::unexpected(std::move(listed.error()));
  }
  std::sort(files.begin(), files.end(),
            [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
  return files;
}

// The launcher reads the manifest's text with parse_manifest (its size cap,
// then validate_manifest with every rule) and a paged one's pages, given
// here by their texts, with add_page and validate_manifest for the whole
// list; whatever it would refuse is refused here with its message.
std::expected<void, Error> check_as_the_launcher_does(const Manifest& manifest,
                                                      const std::vector<std::string>& pages) {
  const auto refused = [](std::string text) {
    return std::unexpected(Error(std::move(text)).context("the launcher would refuse this build"));
  };
  auto read = vn_update::parse_manifest(vn_update::write_manifest(manifest));
  if (!read) return refused(read.error().text());
  if (read->pages.size() != pages.size()) {
    return refused("the manifest names " + std::to_string(read->pages.size()) + " pages, not " +
                   std::to_string(pages.size()));
  }
  const auto fault = vn_update::read_pages<std::monostate>(
      *read, [&pages](std::size_t index, const vn_update::PageRef&) -> std::expected<std::string_view, std::monostate> {
        return pages[index];
      });
  if (fault) return refused(std::get<vn_update::ManifestError>(*fault).text());
  return {};
}

std::expected<void, Error> check_texts(const Request& request) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"version", &request.version},
      {"build label", &request.build},
      {"game", &request.game},
      {"date", &request.date},
  };
  for (const auto& [what, text] : texts) {
    if (!vn_sys::is_valid_utf8(*text)) {
      return std::unexpected(Error("the " + std::string(what) + " is not valid UTF-8"));
    }
  }
  return {};
}

// An output folder inside the build would publish itself with the build.
std::expected<void, Error> check_folders(const fs::path& build_folder,
                                         const fs::path& output_folder) {
  const auto build = vn_sys::full_path(build_folder);
  if (!build) return std::unexpected(sys_error("could not find", build_folder, build.error()));
  const auto output = vn_sys::full_path(output_folder);
  if (!output) return std::unexpected(sys_error("could not find", output_folder, output.error()));
  const fs::path inside = output->lexically_relative(*build);
  if (!inside.empty() && *inside.begin() != "..") {
    return std::unexpected(Error("the output folder " + shown(*output) +
                                 " is inside the build folder " + shown(*build)));
  }
  return {};
}

// The folder's current manifest, when there is one.
std::expected<std::optional<Manifest>, Error> read_current_manifest(const fs::path& output_folder) {
  const fs::path path = manifest_path(output_folder);
  auto text = vn_sys::read_file(path);
  if (!text) {
    if (text.error().is_not_found()) return std::nullopt;
    return std::unexpected(sys_error("could not read", path, text.error()));
  }
  auto manifest = vn_update::parse_manifest(*text);
  const auto does_not_read = [&path](const std::string& why) {
    return std::unexpected(Error("the folder's manifest " + shown(path) + " does not read: " + why +
                                 " (--allow-older publishes over it all the same)"));
  };
  if (!manifest) return does_not_read(manifest.error().text());
  if (!manifest->pages.empty()) {
    vn_update::Unpacker unpacker;
    if (auto read = read_folder_pages(output_folder, *manifest, unpacker); !read) {
      return does_not_read(read.error().text());
    }
  }
  return std::move(*manifest);
}

// Launchers move only to newer builds: a build that is not newer than the
// one the folder holds would reach new installs only, which is almost never
// what a maker means. The same build again (to sign it, or to put back
// objects) changes nothing for a launcher and is no step back.
std::expected<void, Error> check_newer(const Request& request, const Manifest& manifest,
                                       const std::optional<Manifest>& before) {
  if (!before || request.allow_older || vn_update::is_newer(&*before, manifest)) return {};
  if (before->version == manifest.version && before->build == manifest.build &&
      before->number == manifest.number) {
    return {};
  }
  return std::unexpected(Error("the build " + vn_update::version_name(manifest) +
                               " is not newer than " + vn_update::version_name(*before) +
                               ", the folder's manifest: launchers would not move to it; publish "
                               "under a higher version, or give --allow-older to publish it all the same"));
}

// A launcher built with the maker's key refuses every manifest that key did
// not sign: offering it with an unsigned manifest, or one signed with another
// key, would leave every player who takes it without updates.
std::expected<void, Error> check_launcher_key(const Request& request, const LauncherFile& launcher,
                                              const std::optional<vn_update::SigningKey>& key) {
  if (launcher.maker_key.empty()) return {};
  const std::string name = shown(*request.launcher);
  if (!key) {
    return std::unexpected(Error("the launcher " + name +
                                 " is built with the maker's key: publish with --sign, or its "
                                 "players refuse every manifest"));
  }
  constexpr std::string_view k_probe = "a manifest the launcher must take";
  const auto signature = vn_update::sign_manifest(*key, k_probe);
  if (!signature) return std::unexpected(Error(signature.error()).context("could not sign the manifest"));
  if (!vn_update::check_manifest_signature(launcher.maker_key, k_probe, *signature)) {
    return std::unexpected(Error("the launcher " + name + " is built with another key than " +
                                 shown(*request.signing_key) +
                                 ": its players would refuse this manifest"));
  }
  return {};
}

// A signature left beside an unsigned manifest would be another build's:
// every launcher built with the key would refuse the pair.
std::expected<bool, Error> check_old_signature(const Request& request) {
  if (request.signing_key) return false;
  const fs::path signature = signature_path(request.output_folder);
  const auto info = vn_sys::file_info(signature);
  if (!info) {
    if (info.error().is_not_found()) return false;
    return std::unexpected(sys_error("could not read", signature, info.error()));
  }
  if (request.remove_signature) return true;
  return std::unexpected(Error("the folder holds a signature, " + shown(signature) +
                               ", that would not prove an unsigned manifest: publish with --sign, "
                               "or give --remove-signature to remove it with this publish"));
}

// The files added, changed and removed since `before`.
void compare_files(const std::optional<Manifest>& before, const Manifest& manifest,
                   Published& published) {
  std::map<std::string_view, const FileEntry*> old;
  if (before) {
    published.before = vn_update::version_name(*before);
    for (const FileEntry& entry : before->files) old.emplace(entry.path, &entry);
  }
  for (const FileEntry& entry : manifest.files) {
    const auto found = old.find(entry.path);
    if (found == old.end()) {
      published.added.push_back(entry.path);
      continue;
    }
    if (found->second->sha256 != entry.sha256 || found->second->bytes != entry.bytes) {
      published.changed.push_back(entry.path);
    }
    old.erase(found);
  }
  for (const auto& [path, entry] : old) published.removed.emplace_back(path);
}

// One distinct content of the build: the first file that has it.
struct Content {
  std::size_t file = 0;  // index of the first file with it
  vn_update::FileHash hash;
  std::size_t files = 0;  // how many files have it
};

// The object of one content, packed from its first file; a file that no
// longer has the content it was hashed with stops the publish.
std::expected<Made, Error> make_file_object(const Request& request, const BuildFile& file,
                                            const vn_update::FileHash& hash) {
  const auto pack = [&](const fs::path& temp) -> std::expected<std::uint64_t, Error> {
    auto packed = pack_file(file.source, temp);
    if (!packed) return std::unexpected(std::move(packed.error()));
    if (packed->source.size != hash.size || packed->source.sha256 != hash.sha256) {
      return std::unexpected(changed_while_published(file.source));
    }
    return packed->packed;
  };
  return make_object(request, hash.sha256, hash.size, {}, pack);
}

// Whether a file of `bytes` bytes is also published as chunks.
bool is_chunked(const Request& request, std::uint64_t bytes) {
  return request.format >= 2 && bytes >= k_chunked_file_bytes;
}

// Hashes every file and makes the object of every distinct content, each on
// all cores, and fills in the manifest's entries in the build's order: the
// result is the same as one file at a time.
std::expected<void, Error> make_objects(const Request& request, const std::vector<BuildFile>& files,
                                        Manifest& manifest, Published& published) {
  const unsigned workers =
      request.workers != 0 ? request.workers : vn_update::worker_count(files.size());
  std::vector<vn_update::FileHash> hashes(files.size());
  std::vector<Content> contents;
  std::vector<std::size_t> content_of(files.size());
  {
    vn_update::WorkPool<std::expected<vn_update::FileHash, Error>> pool(
        files.size(), workers, [&](std::size_t index, unsigned) -> std::expected<vn_update::FileHash, Error> {
          auto hash = vn_update::hash_file(files[index].source);
          if (!hash) return std::unexpected(sys_error("could not read", files[index].source, hash.error()));
          return std::move(*hash);
        });
    std::map<std::string, std::size_t> by_sha256;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto hash = pool.take(i);
      if (!hash) {
        pool.stop();
        return std::unexpected(std::move(hash.error()));
      }
      hashes[i] = std::move(*hash);
      const auto [at, fresh] = by_sha256.try_emplace(hashes[i].sha256, contents.size());
      if (fresh) contents.push_back(Content{i, hashes[i], 0});
      ++contents[at->second].files;
      content_of[i] = at->second;
    }
  }

  // Each content is one job, a big one in format 2 two: its whole object
  // and its chunks, which then run side by side.
  struct Job {
    std::size_t content = 0;
    bool chunks = false;
  };
  std::vector<Job> jobs;
  for (std::size_t c = 0; c < contents.size(); ++c) {
    jobs.push_back(Job{c, false});
    if (is_chunked(request, contents[c].hash.size)) jobs.push_back(Job{c, true});
  }
  struct Done {
    Made made;
    std::optional<ChunksMade> chunks;
  };
  const unsigned packers = object_makers(request, jobs.size());
  vn_update::WorkPool<std::expected<Done, Error>> pool(
      jobs.size(), packers,
      [&](std::size_t index, unsigned) -> std::expected<Done, Error> {
        const Content& content = contents[jobs[index].content];
        const BuildFile& file = files[content.file];
        if (!jobs[index].chunks) {
          auto made = make_file_object(request, file, content.hash);
          if (!made) return std::unexpected(std::move(made.error()));
          return Done{*made, std::nullopt};
        }
        auto chunks = make_chunk_objects(request, file.source, file.path, content.hash,
                                         "c" + std::to_string(jobs[index].content));
        if (!chunks) return std::unexpected(std::move(chunks.error()));
        return Done{{}, std::move(*chunks)};
      });

  Progress progress;
  progress.all_files = files.size();
  for (const auto& hash : hashes) progress.all_bytes += hash.size;
  std::vector<std::uint64_t> packed_sizes(contents.size());
  std::vector<std::optional<vn_update::ChunkListRef>> lists(contents.size());
  // Files may share chunk lists and chunks; each is counted once.
  std::set<std::string> lists_met, chunks_met, new_lists_met, new_chunks_met;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    auto done = pool.take(j);
    if (!done) {
      pool.stop();
      return std::unexpected(std::move(done.error()));
    }
    const std::size_t c = jobs[j].content;
    if (done->chunks) {
      ChunksMade& chunks = *done->chunks;
      lists[c] = chunks.list;
      lists_met.insert(chunks.list.sha256);
      for (const auto& entry : chunks.entries) chunks_met.insert(entry.sha256);
      if (chunks.new_list && new_lists_met.insert(chunks.new_list->sha256).second) {
        published.new_chunk_lists.push_back(std::move(*chunks.new_list));
      }
      for (NewObject& chunk : chunks.new_chunks) {
        if (new_chunks_met.insert(chunk.sha256).second) published.new_chunks.push_back(std::move(chunk));
      }
    } else {
      const Made& made = done->made;
      packed_sizes[c] = made.packed;
      if (made.new_object) {
        ++published.packed_now;
        if (made.remade) ++published.repacked;
        published.new_objects.push_back(NewObject{contents[c].hash.sha256, made.packed,
                                                  files[contents[c].file].path, made.remade});
      }
    }
    // Once every job of the content is done.
    if (j + 1 < jobs.size() && jobs[j + 1].content == c) continue;
    progress.files += contents[c].files;
    progress.bytes += contents[c].hash.size * contents[c].files;
    if (request.on_progress) request.on_progress(progress);
  }
  published.objects = contents.size();
  published.chunk_lists = lists_met.size();
  published.chunks = chunks_met.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    manifest.files[i] = FileEntry{files[i].path, hashes[i].size, hashes[i].sha256,
                                  packed_sizes[content_of[i]], lists[content_of[i]]};
  }
  return {};
}

}  // namespace

fs::path manifest_path(const fs::path& output_folder) {
  return output_folder / "game" / "manifest.json";
}

fs::path signature_path(const fs::path& output_folder) {
  return output_folder / fs::path(std::string(vn_update::k_signature_path));
}

fs::path objects_folder(const fs::path& output_folder) {
  return output_folder / "game" / "objects";
}

fs::path object_path(const fs::path& output_folder, const std::string& sha256) {
  return objects_folder(output_folder) / (sha256 + ".bin");
}

fs::path builds_folder(const fs::path& output_folder) { return output_folder / "game" / "builds"; }

std::expected<Published, Error> publish_build(const Request& request) {
  if (request.format < 1 || request.format > vn_update::k_newest_format) {
    return std::unexpected(Error("format " + std::to_string(request.format) + ": publish writes formats 1 to " +
                                 std::to_string(vn_update::k_newest_format)));
  }
  if (auto texts = check_texts(request); !texts) return std::unexpected(std::move(texts.error()));
  if (auto folders = check_folders(request.build_folder, request.output_folder); !folders) {
    return std::unexpected(std::move(folders.error()));
  }
  auto files = list_build(request.build_folder);
  if (!files) return std::unexpected(std::move(files.error()));

  std::optional<LauncherFile> launcher;
  if (request.launcher) {
    auto read = read_launcher(*request.launcher);
    if (!read) return std::unexpected(std::move(read.error()));
    launcher = std::move(*read);
  }
  std::optional<vn_update::SigningKey> signing_key;
  if (request.signing_key) {
    const auto text = vn_sys::read_file(*request.signing_key);
    if (!text) return std::unexpected(sys_error("could not read", *request.signing_key, text.error()));
    auto key = vn_update::read_private_key(*text);
    if (!key) return std::unexpected(Error(shown(*request.signing_key) + ": " + key.error()));
    signing_key = std::move(*key);
  }

  if (launcher) {
    if (auto checked = check_launcher_key(request, *launcher, signing_key); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  const auto remove_old_signature = check_old_signature(request);
  if (!remove_old_signature) return std::unexpected(std::move(remove_old_signature.error()));
  std::optional<Manifest> before;
  if (auto read = read_current_manifest(request.output_folder)) {
    before = std::move(*read);
  } else if (!request.allow_older) {
    return std::unexpected(std::move(read.error()));
  }

  Manifest manifest;
  manifest.version = request.version;
  manifest.build = request.build;
  manifest.number = request.number;
  manifest.date = request.date;
  manifest.campaign = request.campaign;
  manifest.game = request.game;
  manifest.format = request.format;
  if (launcher) manifest.launcher = launcher->entry;

  // Everything but the digests and packed sizes is known from the listing:
  // check it all before a single file is read, with stand-ins that every
  // rule accepts.
  for (const BuildFile& file : *files) {
    manifest.files.push_back(FileEntry{file.path, file.bytes, std::string(64, '0'), 1});
    if (is_chunked(request, file.bytes)) {
      // The shortest list the launcher takes: a header and one line.
      manifest.files.back().chunks = vn_update::ChunkListRef{std::string(64, '0'), 16 + 69, 1};
    }
  }
  const std::vector<std::string> stand_in_pages = lay_out_pages(manifest, request.pages);
  if (auto checked = check_as_the_launcher_does(manifest, stand_in_pages); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto newer = check_newer(request, manifest, before); !newer) {
    return std::unexpected(std::move(newer.error()));
  }

  Published published;
  if (!request.dry_run) {
    if (auto made = vn_sys::create_folders(objects_folder(request.output_folder)); !made) {
      return std::unexpected(
          sys_error("could not create", objects_folder(request.output_folder), made.error()));
    }
  }
  if (auto made = make_objects(request, *files, manifest, published); !made) {
    return std::unexpected(std::move(made.error()));
  }

  // The pages, cut from the real entries, go in with the objects.
  auto pages = make_page_objects(request, manifest, published);
  if (!pages) return std::unexpected(std::move(pages.error()));

  // Once more with the real numbers (a file may have grown since it was
  // listed, and the manifest may have become too long); then the launcher
  // and, last, the manifest that names it all.
  if (auto checked = check_as_the_launcher_does(manifest, *pages); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  compare_files(before, manifest, published);
  if (request.dry_run) {
    published.manifest = std::move(manifest);
    return published;
  }
  if (launcher) {
    if (auto written = write_into_place(request.output_folder / request.launcher->filename(),
                                        launcher->content, request.rename_budget);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  const std::string manifest_text = vn_update::write_manifest(manifest);
  // The build's own copy goes in before the manifest, so that a prune never
  // meets a current build it has no record of.
  if (auto made = vn_sys::create_folders(builds_folder(request.output_folder)); !made) {
    return std::unexpected(sys_error("could not create", builds_folder(request.output_folder), made.error()));
  }
  if (auto written = write_into_place(
          builds_folder(request.output_folder) / (vn_update::version_name(manifest) + ".json"),
          manifest_text, request.rename_budget);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (*remove_old_signature) {
    // Before the manifest: the old signature never stands beside the new
    // manifest it does not prove.
    const fs::path signature = signature_path(request.output_folder);
    if (auto removed = vn_sys::remove_file(signature); !removed && !removed.error().is_not_found()) {
      return std::unexpected(sys_error("could not remove", signature, removed.error()));
    }
  }
  if (signing_key) {
    const auto signature = vn_update::sign_manifest(*signing_key, manifest_text);
    if (!signature) return std::unexpected(Error(signature.error()).context("could not sign the manifest"));
    if (auto placed = place_signed_manifest(request.output_folder, manifest_text, *signature,
                                            request.rename_budget);
        !placed) {
      return std::unexpected(std::move(placed.error()));
    }
  } else if (auto written = write_into_place(manifest_path(request.output_folder), manifest_text,
                                             request.rename_budget);
             !written) {
    return std::unexpected(std::move(written.error()));
  }
  published.manifest = std::move(manifest);
  if (request.prune) {
    auto pruned = prune(request.output_folder, published.manifest, *request.prune);
    if (!pruned) {
      return std::unexpected(Error(pruned.error().text()).context(
          "published " + vn_update::version_name(published.manifest) + ", but could not prune"));
    }
    published.pruned = std::move(*pruned);
  }
  return published;
}

}  // namespace publish
