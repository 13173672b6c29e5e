/*
 * Checks the files a manifest lists on worker threads and gathers the faults on the calling
 * thread. Each job compares one file with its entry, cheapest test first, and hands back a reason
 * or nothing. The caller takes the results by index, so the list of wrong files and the progress
 * calls keep the manifest's order however the jobs finish.
 */
#include "update/verify.h"

#include "sys/file.h"
#include "update/hash.h"
#include "update/stage_paths.h"
#include "update/work_pool.h"

namespace vn_update {
namespace {

// Why the file is not the entry's, or nothing when it is.
std::optional<std::string> fault_of(const fs::path& file, const FileEntry& entry) {
  const auto info = vn_sys::file_info(file);
  if (!info) {
    if (info.error().is_not_found()) return "is missing";
    return "could not be read: " + info.error().text();
  }
  if (info->kind == vn_sys::EntryKind::Folder) return "is a folder";
  if (info->kind != vn_sys::EntryKind::File) return "is not a file";
  if (info->size != entry.bytes) {
    return "is " + std::to_string(info->size) + " bytes, not " + std::to_string(entry.bytes);
  }
  // The file can vanish after the look above, so a not-found here is again a missing file, not a
  // read error.
  const auto hash = hash_file(file);
  if (!hash) {
    if (hash.error().is_not_found()) return "is missing";
    return "could not be read: " + hash.error().text();
  }
  // The file may have changed between the look and the read.
  if (hash->size != entry.bytes) {
    return "is " + std::to_string(hash->size) + " bytes, not " + std::to_string(entry.bytes);
  }
  if (hash->sha256 != entry.sha256) return "has other content";
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<WrongFile>> verify_files(const fs::path& folder, const Manifest& manifest,
                                                   const VerifyProgress& progress,
                                                   const std::atomic<bool>& cancel) {
  std::uint64_t total = 0;
  for (const FileEntry& entry : manifest.files) total += entry.bytes;
  using Fault = std::optional<std::string>;
  const std::size_t count = manifest.files.size();
  // The jobs use folder, manifest and cancel by reference. The pool's destructor joins its
  // threads, so an early return below leaves no job reading them.
  WorkPool<Fault> proving(count, worker_count(count), [&](std::size_t index, unsigned) -> Fault {
    // Nothing also stands for a right file, so this result must not be counted. The check after
    // take() drops it, provided that cancel stays set once it is set.
    if (cancel.load()) return std::nullopt;  // skipped
    const FileEntry& entry = manifest.files[index];
    return fault_of(stage_paths::in_folder(folder, entry.path), entry);
  });
  std::vector<WrongFile> wrong;
  std::uint64_t done = 0;
  for (std::size_t index = 0; index < count; ++index) {
    Fault fault = proving.take(index);
    // Looked at after the take: a cancel may have skipped the job.
    if (cancel.load()) return std::nullopt;
    const FileEntry& entry = manifest.files[index];
    if (fault) wrong.push_back(WrongFile{entry, std::move(*fault)});
    // Wrong files count too, so done ends at total: entries of 10 and 30 bytes report 10 of 40,
    // then 40 of 40.
    done += entry.bytes;
    if (progress) progress(done, total);
  }
  return wrong;
}

}  // namespace vn_update
