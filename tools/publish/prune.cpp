#include "prune.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folder_pages.h"
#include "sys/file.h"
#include "sys/os_string.h"
#include "update/chunks/chunk_objects.h"
#include "update/unpack.h"
#include "update/version.h"

namespace publish {
namespace {

using vn_update::Error;
using vn_update::Manifest;

std::string shown(const fs::path& path) { return vn_sys::path_text(path); }

Error sys_error(const std::string& what, const fs::path& path, const vn_sys::SysError& error) {
  return Error(what + " " + shown(path) + ": " + error.text());
}

// Orders build manifests from the newest: by version, then by build number.
bool newer_first(const Manifest& a, const Manifest& b) {
  if (const auto order = vn_update::compare_versions(a.version, b.version); order && *order != 0) {
    return *order > 0;
  }
  if (a.number != b.number) return a.number > b.number;
  return a.build > b.build;
}

// The names of the objects that kept builds need: each file's object and,
// in format 2, the pages that list the files, and each file's chunk list
// and the chunks listed there, which only the chunk list's object names.
class Needed {
 public:
  explicit Needed(const fs::path& output_folder) : output_folder_(output_folder) {}

  // Adds what the build needs; the files of a paged build copy (`file`)
  // are read from its pages first.
  std::expected<void, Error> add(Manifest& manifest, const fs::path& file) {
    if (manifest.files.empty() && !manifest.pages.empty()) {
      if (auto read = read_folder_pages(output_folder_, manifest, unpacker()); !read) {
        return std::unexpected(Error(shown(file) + " does not read: " + read.error().text() + ": nothing was pruned"));
      }
    }
    return add(manifest);
  }

  std::expected<void, Error> add(const Manifest& manifest) {
    for (const auto& page : manifest.pages) names_.insert(page.sha256 + ".bin");
    for (const auto& entry : manifest.files) {
      names_.insert(entry.sha256 + ".bin");
      if (!entry.chunks) continue;
      const vn_update::ChunkListRef& list = *entry.chunks;
      // Files of one content share the list; it is read once.
      if (!names_.insert(list.sha256 + ".bin").second) continue;
      const std::string name = "the chunk list game/objects/" + list.sha256 + ".bin of " + entry.path + " in " +
                               vn_update::version_name(manifest);
      const auto chunks = vn_update::read_chunk_list(unpacker(), entry, object_path(output_folder_, list.sha256));
      if (!chunks) return std::unexpected(Error(vn_update::fault_text(name, chunks.error()) + ": nothing was pruned"));
      for (const auto& chunk : *chunks) names_.insert(chunk.sha256 + ".bin");
    }
    return {};
  }

  [[nodiscard]] const std::set<std::string>& names() const { return names_; }

 private:
  vn_update::Unpacker& unpacker() {
    if (!unpacker_) unpacker_.emplace();
    return *unpacker_;
  }

  const fs::path& output_folder_;
  std::set<std::string> names_;
  std::optional<vn_update::Unpacker> unpacker_;  // made for the first page or chunk list
};

}  // namespace

std::expected<Pruned, Error> prune(const fs::path& output_folder, const Manifest& current,
                                   std::uint32_t keep) {
  const fs::path builds = builds_folder(output_folder);
  auto entries = vn_sys::list_folder(builds);
  if (!entries && !entries.error().is_not_found()) {
    return std::unexpected(sys_error("could not list", builds, entries.error()));
  }
  struct Build {
    fs::path file;
    Manifest manifest;
  };
  std::vector<Build> others;
  const std::string current_name = vn_update::version_name(current) + ".json";
  for (const auto& entry : entries ? *entries : std::vector<vn_sys::DirEntry>{}) {
    const std::string name = vn_sys::to_utf8_lossy(entry.name);
    if (entry.info.kind != vn_sys::EntryKind::File || !name.ends_with(".json") || name == current_name) {
      continue;
    }
    const fs::path file = builds / entry.name;
    auto text = vn_sys::read_file(file);
    if (!text) return std::unexpected(sys_error("could not read", file, text.error()));
    auto manifest = vn_update::parse_manifest(*text);
    if (!manifest) {
      return std::unexpected(Error(shown(file) + " does not read: " + manifest.error().text() +
                                   ": nothing was pruned"));
    }
    others.push_back(Build{file, std::move(*manifest)});
  }
  std::sort(others.begin(), others.end(),
            [](const Build& a, const Build& b) { return newer_first(a.manifest, b.manifest); });

  Needed needed(output_folder);
  if (auto added = needed.add(current); !added) return std::unexpected(std::move(added.error()));
  Pruned pruned;
  pruned.kept_builds = 1 + std::min<std::size_t>(others.size(), keep);
  for (std::size_t i = 0; i < others.size() && i < keep; ++i) {
    if (auto added = needed.add(others[i].manifest, others[i].file); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }

  const fs::path objects = objects_folder(output_folder);
  auto listed = vn_sys::list_folder(objects);
  if (!listed) return std::unexpected(sys_error("could not list", objects, listed.error()));
  std::vector<std::pair<std::string, vn_sys::DirEntry>> names;
  for (const auto& entry : *listed) names.emplace_back(vn_sys::to_utf8_lossy(entry.name), entry);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, entry] : names) {
    // Only objects: a file on its way into place (.tmp) is another run's.
    if (entry.info.kind != vn_sys::EntryKind::File || !name.ends_with(".bin") || needed.names().contains(name)) {
      continue;
    }
    if (auto removed = vn_sys::remove_file(objects / entry.name); !removed) {
      return std::unexpected(sys_error("could not remove", objects / entry.name, removed.error()));
    }
    pruned.removed.push_back("game/objects/" + name);
    pruned.bytes += entry.info.size;
  }
  // The builds whose objects may be gone no longer count as published.
  for (std::size_t i = keep; i < others.size(); ++i) {
    if (auto removed = vn_sys::remove_file(others[i].file); !removed) {
      return std::unexpected(sys_error("could not remove", others[i].file, removed.error()));
    }
  }
  return pruned;
}

}  // namespace publish
