// A few worker threads that run numbered jobs ahead of their caller, who
// takes the results one by one in job order. Staging uses it to hash and
// unpack files on every core while it still sees them, logs them and
// reports them in the manifest's order, as if it went one file at a time.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vn_update {

// The workers staging uses for `jobs` jobs: one per core, at most 8, never
// more than there are jobs, at least one.
[[nodiscard]] inline unsigned worker_count(std::size_t jobs) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({cores, 8, jobs})));
}

template <class Result>
class WorkPool {
 public:
  // Runs job(index, worker) for every index below `count`, in increasing
  // order of start, on `workers` threads; `worker` (below `workers`) names
  // the thread, so that a job can use that thread's own buffers. When the
  // system gives no thread, each job runs on the caller's thread as its
  // result is taken.
  using Job = std::function<Result(std::size_t index, unsigned worker)>;
  WorkPool(std::size_t count, unsigned workers, Job job)
      : job_(std::move(job)), results_(count) {
    for (unsigned worker = 0; worker < workers; ++worker) {
      try {
        threads_.emplace_back([this, worker] { run(worker); });
      } catch (const std::system_error&) {
        break;  // fewer workers; the jobs still all run
      }
    }
  }

  // Stops: running jobs end, no other starts.
  ~WorkPool() {
    stop();
    for (auto& thread : threads_) thread.join();
  }

  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The result of job `index`, once it is done. Indices are taken in
  // increasing order, each once, and before stop().
  [[nodiscard]] Result take(std::size_t index) {
    if (threads_.empty()) return job_(index, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return results_[index].has_value(); });
    Result result = std::move(*results_[index]);
    results_[index].reset();
    return result;
  }

  // No job starts after this; those running go on to their end.
  void stop() {
    const std::lock_guard lock(mutex_);
    next_ = results_.size();
  }

 private:
  void run(unsigned worker) {
    std::unique_lock lock(mutex_);
    while (next_ < results_.size()) {
      const std::size_t index = next_++;
      lock.unlock();
      Result result = job_(index, worker);
      lock.lock();
      results_[index].emplace(std::move(result));
      done_.notify_all();
    }
  }

  const Job job_;
  std::mutex mutex_;
  std::condition_variable done_;  // a result came
  std::vector<std::optional<Result>> results_;
  std::size_t next_ = 0;  // the next job to start
  std::vector<std::thread> threads_;
};

}  // namespace vn_update
