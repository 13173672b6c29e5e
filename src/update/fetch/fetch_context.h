// What one update run shares with each object it fetches, on whichever
// thread fetches it: where things are, the held update lock, the progress
// sink, the cancel flag and the counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "update/fetch/fetch_config.h"
#include "update/lock.h"

namespace vn_update {

namespace fs = std::filesystem;

// A record for the progress sink.
struct UpdateProgress {
  // Numbered: the flow and its tests tell them apart by number too.
  // Fetch: the fetch of one object begins, before any Download record of
  // it (once per object and pass, also for an object already there).
  enum class Kind : std::uint8_t { Start = 1, Download = 2, Stage = 3, Finish = 4, Fetch = 5 };
  Kind kind = Kind::Start;
  // A file's manifest path; empty for Start, Finish and the first Stage
  // record of a pass.
  std::string file;
  // Download and Fetch: packed bytes of the objects done in this run plus
  // the bytes in the ".part" files of the downloads running now; of the
  // bytes this run expects to download.
  // Stage: bytes of the files placed so far in this pass; of all files.
  // Start and Finish: both 0.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Fetch: the SHA-256 naming the object (a whole file's, or one of its
  // chunks' or its chunk list's); empty otherwise.
  std::string object;
  bool operator==(const UpdateProgress&) const = default;
};

// Called on any fetching thread, one call at a time; must be quick.
using ProgressSink = std::function<void(const UpdateProgress&)>;

struct FetchContext {
  std::string base;  // the website's base address, ending with "/"
  UpdateLock& lock;
  fs::path root;  // the install folder
  ProgressSink progress;  // may be empty
  const std::atomic<bool>& cancel;
  FetchConfig config;
  // Only the thread that made the context touches the lock.
  std::thread::id lock_thread = std::this_thread::get_id();
  std::chrono::steady_clock::time_point last_refresh = std::chrono::steady_clock::now();
  // Guards the counts below and the calls of the progress sink, which
  // objects fetched at once share.
  std::mutex counts_mutex;
  std::uint64_t done = 0;           // packed bytes of the objects completed in this run
  std::uint64_t total = 0;          // packed bytes this run expects to fetch
  std::uint64_t bytes_fetched = 0;  // bytes received from the network in this run
  std::uint64_t in_parts = 0;       // bytes in the ".part" files of the downloads running now
};

// Rewrites the update lock's time when `config.lock_refresh_every` has passed
// since the last time; a failure is logged, and the lock is not tried again
// before the next interval. On any thread but the context's own it does
// nothing: the pool's coordinating thread keeps the lock fresh meanwhile.
void refresh_if_due(FetchContext& context);

// Sends a Download or Fetch record for `file` with the counts as they are
// (`object`: see UpdateProgress).
void send_counts(FetchContext& context, UpdateProgress::Kind kind, const std::string& file,
                 const std::string& object = {});
// The same, by a caller that holds `counts_mutex` already.
void send_counts_locked(FetchContext& context, UpdateProgress::Kind kind, const std::string& file);

}  // namespace vn_update
