/*
 * Downloads a list of objects on several threads. Doubles are dropped first; with fewer than two
 * lanes to run, or no thread to be had, the calling thread fetches in a plain loop. Otherwise the
 * lanes of a Pool take the next index under one mutex until the list ends or `stop_` is set, while
 * the calling thread watches Cancel and the lock. Once `start` has given true, `finish` must
 * follow, since it joins the threads.
 */
#include "update/fetch/fetch_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "update/fetch/fetch_object.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;

// How often the calling thread looks at Cancel and the lock while the
// lanes work.
constexpr auto k_look_every = 20ms;

// The pointers and the views in `seen` point into `entries`, which must outlive the result.
// Entries with the hashes A, B, A give the first two.
std::vector<const FileEntry*> each_object_once(std::span<const FileEntry> entries) {
  std::vector<const FileEntry*> objects;
  std::set<std::string_view> seen;
  for (const FileEntry& entry : entries) {
    if (seen.insert(entry.sha256).second) objects.push_back(&entry);
  }
  return objects;
}

std::expected<void, UpdateError> one_after_another(FetchContext& context,
                                                   const std::vector<const FileEntry*>& objects) {
  FetchLane lane{context.cancel, {}};
  for (const FileEntry* entry : objects) {
    if (context.cancel.load()) return std::unexpected(UpdateError{UpdateError::Cancelled{}});
    if (auto fetched = fetch_object(context, *entry, lane); !fetched) return fetched;
  }
  return {};
}

class Pool {
 public:
  Pool(FetchContext& context, const std::vector<const FileEntry*>& objects)
      : context_(context), objects_(objects), failures_(objects.size()) {}

  // False when the system gave no thread at all.
  bool start(unsigned lanes) {
    for (unsigned i = 0; i < lanes; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer lanes; every object still comes
      }
    }
    return !threads_.empty();
  }

  std::expected<void, UpdateError> finish() {
    watch();
    for (auto& thread : threads_) thread.join();
    // Read without the mutex, as every lane is joined by now. Cancelled is passed over on the
    // walk: if object 3 was stopped because object 5 failed, the error of 5 is returned.
    for (auto& failure : failures_) {
      if (failure && !failure->is<UpdateError::Cancelled>()) return std::unexpected(std::move(*failure));
    }
    if (stop_.load()) return std::unexpected(UpdateError{UpdateError::Cancelled{}});
    return {};
  }

 private:
  void work() {
    // The lane is tied to `stop_` rather than to `context_.cancel`, so that a failure in another
    // lane ends its download just as Cancel does.
    FetchLane lane{stop_, {}};
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard guard(mutex_);
        if (stop_.load() || next_ == objects_.size()) break;
        index = next_++;
      }
      auto fetched = fetch_object(context_, *objects_[index], lane);
      if (!fetched) {
        const std::lock_guard guard(mutex_);
        if (!fetched.error().is<UpdateError::Cancelled>()) stop_.store(true);
        failures_[index].emplace(std::move(fetched.error()));
      }
    }
    const std::lock_guard guard(mutex_);
    ++ended_;
    lane_ended_.notify_all();
  }

  // Keeps the lock fresh and passes Cancel on until every lane has ended.
  void watch() {
    std::unique_lock lock(mutex_);
    // The count is checked again under the mutex on each round, so a notice missed while unlocked
    // costs nothing. Unlocking lets the lanes take work during the refresh.
    while (ended_ < threads_.size()) {
      lane_ended_.wait_for(lock, k_look_every);
      lock.unlock();
      refresh_if_due(context_);
      if (context_.cancel.load()) stop_.store(true);
      lock.lock();
    }
  }

  FetchContext& context_;
  const std::vector<const FileEntry*>& objects_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable lane_ended_;
  std::size_t next_ = 0;
  std::size_t ended_ = 0;
  std::vector<std::optional<UpdateError>> failures_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::expected<void, UpdateError> fetch_objects(FetchContext& context, std::span<const FileEntry> entries) {
  const std::vector<const FileEntry*> objects = each_object_once(entries);
  // 0 connections count as 1 and 40 as 16; 8 connections for 3 objects give 3 lanes. An empty list
  // gives 0 lanes, and the plain loop then succeeds at once.
  const auto lanes = static_cast<unsigned>(
      std::min<std::size_t>({std::clamp(context.config.connections, 1u, k_most_connections), objects.size()}));
  if (lanes <= 1) return one_after_another(context, objects);
  Pool pool(context, objects);
  if (!pool.start(lanes)) return one_after_another(context, objects);
  return pool.finish();
}

}  // namespace vn_update
