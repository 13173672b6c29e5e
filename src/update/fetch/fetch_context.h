// What one update run shares with each object it fetches: where things are,
// the held update lock, the progress sink, the cancel flag and the counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "update/fetch/fetch_config.h"
#include "update/lock.h"

namespace vn_update {

namespace fs = std::filesystem;

// A record for the progress sink.
struct UpdateProgress {
  // Numbered: the flow and its tests tell them apart by number too.
  enum class Kind : std::uint8_t { Start = 1, Download = 2, Stage = 3, Finish = 4 };
  Kind kind = Kind::Start;
  // A file's manifest path; empty for Start, Finish and the first Stage
  // record of a pass.
  std::string file;
  // Download: packed bytes of the objects done in this run plus the bytes in
  // the ".part" file now; of the bytes this run expects to download.
  // Stage: bytes of the files placed so far in this pass; of all files.
  // Start and Finish: both 0.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const UpdateProgress&) const = default;
};

// Called on the fetching thread; must be quick.
using ProgressSink = std::function<void(const UpdateProgress&)>;

struct FetchContext {
  std::string base;  // the website's base address, ending with "/"
  UpdateLock& lock;
  fs::path root;  // the install folder
  ProgressSink progress;  // may be empty
  const std::atomic<bool>& cancel;
  FetchConfig config;
  std::chrono::steady_clock::time_point last_refresh = std::chrono::steady_clock::now();
  std::uint64_t done = 0;           // packed bytes of the objects completed in this run
  std::uint64_t total = 0;          // packed bytes this run expects to fetch
  std::uint64_t bytes_fetched = 0;  // bytes received from the network in this run
};

// Rewrites the update lock's time when `config.lock_refresh_every` has passed
// since the last time; a failure is logged, and the lock is not tried again
// before the next interval.
void refresh_if_due(FetchContext& context);

}  // namespace vn_update
