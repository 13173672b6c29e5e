/*
 * Hashes pieces on one worker thread, first in, first out. Queue, busy flag and stop flag are
 * shared under the mutex, but the digest is used outside it, so the caller finishes it only once
 * nothing is queued or being hashed. Without a worker, the caller hashes directly.
 */
#include "update/unpack_hasher.h"

#include <system_error>

namespace vn_update {

PieceHasher::PieceHasher() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Hash on the caller's thread instead.
  }
}

// Pieces still queued are hashed before the thread ends, so their memory must last until then.
PieceHasher::~PieceHasher() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void PieceHasher::add(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return;
  if (!thread_.joinable()) {
    digest_.update(piece);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(piece);
  }
  work_.notify_one();
}

void PieceHasher::wait_until_at_most(std::size_t pieces) {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  // The piece being hashed has left the queue but is still read, so it counts: one queued and one
  // busy make 2.
  done_.wait(lock, [&] { return queue_.size() + (busy_ ? 1 : 0) <= pieces; });
}

vn_sys::Sha256Digest PieceHasher::finish() {
  wait_until_at_most(0);
  return digest_.finish();
}

void PieceHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left to hash
    const auto piece = queue_.front();
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    digest_.update(piece);
    lock.lock();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace vn_update
