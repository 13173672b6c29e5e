#include "update/fetch/chunk_lists.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "update/chunks/chunk_objects.h"
#include "update/chunks/chunk_plan.h"
#include "update/fetch/fetch_object.h"
#include "update/fetch/fetch_pool.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/unpack.h"

namespace vn_update {
namespace {

std::unexpected<UpdateError> fail(auto what) { return std::unexpected(UpdateError{std::move(what)}); }

const UnpackFault* unpack_fault(const ChunkListFault& fault) { return std::get_if<UnpackFault>(&fault); }

// Reads the chunk list of `file` from its downloaded object, fetching the
// object again once when it does not unpack right. Nothing when the list
// unpacks right but is not a list of this file's chunks.
std::expected<std::optional<std::vector<ChunkEntry>>, UpdateError> read_list(FetchContext& context,
                                                                            Unpacker& unpacker,
                                                                            const FileEntry& file) {
  const FileEntry list = chunk_list_entry(file);
  const fs::path object = object_path(context.root, list.sha256);
  auto chunks = read_chunk_list(unpacker, file, object);
  if (!chunks) {
    if (const UnpackFault* fault = unpack_fault(chunks.error())) {
      log::warn(file.path + ": the chunk list's object " + fault->text() + ": fetched again from zero");
      if (auto removed = remove_object(object); !removed) return std::unexpected(removed.error());
      {
        std::lock_guard hold(context.counts_mutex);
        context.total += list.packed;
      }
      if (auto fetched = fetch_objects(context, std::span(&list, 1)); !fetched) {
        return std::unexpected(fetched.error());
      }
      chunks = read_chunk_list(unpacker, file, object);
      if (!chunks) {
        if (const UnpackFault* again = unpack_fault(chunks.error())) {
          return fail(UpdateError::CameTwice{file.path, "the chunk list's object " + again->text()});
        }
      }
    }
  }
  if (!chunks) {
    log::warn(file.path + ": the chunk list " + list.sha256 + " is refused (" +
              std::get<ChunkListError>(chunks.error()).text() + "): fetched whole");
    return std::nullopt;
  }
  return std::move(*chunks);
}

// The chunks of an installed copy as its version's chunk list gives them,
// from the object fetched for it; nothing (logged, the object removed) when
// that is not the list of this copy.
std::optional<std::vector<ChunkEntry>> read_installed_list(FetchContext& context, Unpacker& unpacker,
                                                           const InstalledCopy& copy) {
  const fs::path object = object_path(context.root, copy.entry.chunks->sha256);
  auto chunks = read_chunk_list(unpacker, copy.entry, object);
  if (chunks) return std::move(*chunks);
  const UnpackFault* fault = unpack_fault(chunks.error());
  const std::string why =
      fault ? "its object " + fault->text() : std::get<ChunkListError>(chunks.error()).text();
  log::info(copy.entry.path + ": the installed version's chunk list " + copy.entry.chunks->sha256 +
            " is not right (" + why + "): the installed file is cut instead");
  (void)remove_object(object);
  return std::nullopt;
}

std::uint64_t packed_once(const std::vector<FileEntry>& objects) {
  std::uint64_t sum = 0;
  std::set<std::string_view> counted;
  for (const auto& object : objects) {
    if (counted.insert(object.sha256).second) sum += object.packed;
  }
  return sum;
}

}  // namespace

std::expected<void, UpdateError> plan_from_chunks(FetchContext& context, UpdatePlan& plan) {
  const InstalledVersions installed(context.root);
  std::vector<const FileEntry*> picked;
  std::vector<FileEntry> lists;        // of the changed files
  std::vector<InstalledCopy> copies;   // of those files, each once
  std::set<fs::path> named;
  for (const FileEntry& file : plan.fetch) {
    if (!file.chunks) continue;
    auto found = installed.copies(file.path);
    if (found.empty()) continue;
    picked.push_back(&file);
    lists.push_back(chunk_list_entry(file));
    for (auto& copy : found) {
      if (named.insert(copy.file).second) copies.push_back(std::move(copy));
    }
  }
  if (lists.empty()) return {};
  std::vector<FileEntry> old_lists;  // of the installed copies that have one
  for (const auto& copy : copies) {
    if (copy.entry.chunks) old_lists.push_back(chunk_list_entry(copy.entry));
  }

  // The bytes to fetch as far as the plan knows them: the lists and the
  // other files' objects now, the chunks once the lists are read. The total
  // only grows, so a player never sees the sum shrink under the bar.
  const std::uint64_t lists_packed = packed_once(lists) + packed_once(old_lists);
  {
    std::vector<FileEntry> others;  // the whole objects of the files not picked
    std::set<std::string_view> picked_paths;
    for (const FileEntry* file : picked) picked_paths.insert(file->path);
    for (const FileEntry& file : plan.fetch) {
      if (!picked_paths.contains(file.path)) others.push_back(file);
    }
    std::lock_guard hold(context.counts_mutex);
    context.total = lists_packed + packed_once(others);
  }
  if (auto fetched = fetch_objects(context, lists); !fetched) return fetched;

  Unpacker unpacker;
  std::map<std::string, std::vector<ChunkEntry>> read;
  for (const FileEntry* file : picked) {
    auto chunks = read_list(context, unpacker, *file);
    if (!chunks) return std::unexpected(chunks.error());
    if (*chunks) read.emplace(file->path, std::move(**chunks));
  }

  // Where the installed copies' own lists cannot be had, the copies are
  // cut: it costs a read of each, and never the update.
  bool old_lists_came = !old_lists.empty();
  if (old_lists_came) {
    if (auto fetched = fetch_objects(context, old_lists); !fetched) {
      if (fetched.error().is<UpdateError::Cancelled>()) return fetched;
      log::info("the chunk lists of the installed files did not come (" + fetched.error().text() +
                "): the files are cut instead");
      old_lists_came = false;
    }
  }
  ChunkIndex index;
  std::vector<fs::path> to_cut;
  for (const auto& copy : copies) {
    if (old_lists_came && copy.entry.chunks) {
      if (auto chunks = read_installed_list(context, unpacker, copy)) {
        index_list(index, copy.file, *chunks);
        continue;
      }
    }
    to_cut.push_back(copy.file);
  }
  index_cut(index, to_cut, context.cancel);
  if (context.cancel.load()) return fail(UpdateError::Cancelled{});
  plan_chunks(plan, read, index);  // `picked` points into the old list from here on
  {
    std::lock_guard hold(context.counts_mutex);
    context.total = lists_packed + plan.packed_to_fetch;
  }

  std::size_t chunks = 0;
  std::size_t local = 0;
  for (const auto& item : plan.assemble) {
    chunks += item.chunks.size();
    for (const auto& planned : item.chunks) local += planned.local ? 1 : 0;
  }
  log::info(std::to_string(plan.assemble.size()) + " of " + std::to_string(lists.size()) +
            " changed files with chunk lists are made of chunks: " + std::to_string(local) + " of " +
            std::to_string(chunks) + " chunks found in installed files (" +
            std::to_string(copies.size() - to_cut.size()) + " known by their lists, " +
            std::to_string(to_cut.size()) + " cut)");
  return {};
}

}  // namespace vn_update
