// A SHA-256 that runs beside its caller: pieces handed to it are hashed on a
// thread of its own, in the order they came, while the caller goes on making
// the next piece. Inflating and hashing each take a core's worth of time per
// byte, so an unpacked object is ready about when its inflating ends instead
// of a hash's time later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "sys/sha256.h"

namespace vn_update {

class PieceHasher {
 public:
  // Without a thread (the system would not give one) pieces are hashed on
  // the caller's thread as they come: slower, never wrong.
  PieceHasher();
  ~PieceHasher();
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  // Queues a piece. Its memory must stay unchanged until wait() or finish()
  // has returned.
  void add(std::span<const std::uint8_t> piece);
  // Returns when at most `pieces` pieces are queued or being hashed: the
  // memory of the older ones may be used again.
  void wait_until_at_most(std::size_t pieces);
  // The digest of everything added since the last finish, when all of it is
  // hashed; then starts anew (which also drops a digest half made).
  [[nodiscard]] vn_sys::Sha256Digest finish();

 private:
  void run();

  vn_sys::Sha256 digest_;  // used by one thread at a time: the worker while busy
  std::mutex mutex_;
  std::condition_variable work_;  // the worker waits for pieces or the end
  std::condition_variable done_;  // the caller waits for the queue to empty
  std::deque<std::span<const std::uint8_t>> queue_;
  bool busy_ = false;  // the worker is hashing a piece taken off the queue
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vn_update
