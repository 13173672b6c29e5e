#include "update/fetch/chunk_lists.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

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

FileEntry list_object_entry(const FileEntry& file) {
  return FileEntry{.path = file.path, .bytes = file.chunks->bytes, .sha256 = file.chunks->sha256,
                   .packed = file.chunks->packed};
}

// Reads the chunk list of `file` from its downloaded object, fetching the
// object again once when it does not unpack right. Nothing when the list
// unpacks right but is not a list of this file's chunks.
std::expected<std::optional<std::vector<ChunkEntry>>, UpdateError> read_list(FetchContext& context,
                                                                            const FileEntry& file) {
  const FileEntry list = list_object_entry(file);
  const fs::path object = object_path(context.root, list.sha256);
  auto text = unpack_object(list, object);
  if (!text) {
    const std::string reason = "the chunk list's object " + text.error().text();
    log::warn(file.path + ": " + reason + ": fetched again from zero");
    if (auto removed = remove_object(object); !removed) return std::unexpected(removed.error());
    {
      std::lock_guard hold(context.counts_mutex);
      context.total += list.packed;
    }
    if (auto fetched = fetch_objects(context, std::span(&list, 1)); !fetched) {
      return std::unexpected(fetched.error());
    }
    text = unpack_object(list, object);
    if (!text) return fail(UpdateError::CameTwice{file.path, "the chunk list's object " + text.error().text()});
  }
  auto chunks = parse_chunk_list(*text, file.bytes);
  if (!chunks) {
    log::warn(file.path + ": the chunk list " + list.sha256 + " is refused (" + chunks.error().text() +
              "): fetched whole");
    return std::nullopt;
  }
  return std::move(*chunks);
}

}  // namespace

std::expected<void, UpdateError> plan_from_chunks(FetchContext& context, UpdatePlan& plan) {
  std::vector<const FileEntry*> picked;
  std::vector<FileEntry> lists;
  std::vector<fs::path> copies;
  std::set<fs::path> named;
  for (const FileEntry& file : plan.fetch) {
    if (!file.chunks) continue;
    const auto found = installed_copies(context.root, file.path);
    if (found.empty()) continue;
    picked.push_back(&file);
    lists.push_back(list_object_entry(file));
    for (const auto& copy : found) {
      if (named.insert(copy).second) copies.push_back(copy);
    }
  }
  if (lists.empty()) return {};

  // The bytes to fetch as far as the plan knows them: the lists and the
  // other files' objects now, the chunks once the lists are read. The total
  // only grows, so a player never sees the sum shrink under the bar.
  std::uint64_t lists_packed = 0;
  {
    std::set<std::string_view> counted;
    for (const auto& list : lists) {
      if (counted.insert(list.sha256).second) lists_packed += list.packed;
    }
    UpdatePlan others = plan;
    std::erase_if(others.fetch, [&](const FileEntry& file) {
      return std::ranges::any_of(picked, [&](const FileEntry* chosen) { return chosen->path == file.path; });
    });
    sum_up(others);
    std::lock_guard hold(context.counts_mutex);
    context.total = lists_packed + others.packed_to_fetch;
  }
  if (auto fetched = fetch_objects(context, lists); !fetched) return fetched;

  std::map<std::string, std::vector<ChunkEntry>> read;
  for (const FileEntry* file : picked) {
    auto chunks = read_list(context, *file);
    if (!chunks) return std::unexpected(chunks.error());
    if (*chunks) read.emplace(file->path, std::move(**chunks));
  }

  const ChunkIndex index = index_chunks(copies, context.cancel);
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
            std::to_string(chunks) + " chunks found in installed files");
  return {};
}

}  // namespace vn_update
