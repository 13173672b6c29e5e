// A stream that plays a script from memory, for tests and fuzz targets that
// feed the HTTP client bytes, pauses and failures without a server.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sys/stream.h"
#include "update/http/connection.h"

namespace vn_update::testing {

// One step of a read script: bytes to hand out (over as many reads as the
// reader's buffers need), or what one read gives (WouldBlock, Interrupted,
// Ended, a failure).
using ReadStep = std::variant<std::string, vn_sys::IoResult>;

inline vn_sys::IoResult would_block() { return vn_sys::IoResult::of(vn_sys::IoResult::Kind::WouldBlock); }
inline vn_sys::IoResult interrupted() { return vn_sys::IoResult::of(vn_sys::IoResult::Kind::Interrupted); }

// `bytes` handed out `piece` bytes at a time, an interrupted read after each.
inline std::vector<ReadStep> in_pieces(const std::string& bytes, std::size_t piece) {
  std::vector<ReadStep> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.emplace_back(bytes.substr(at, piece));
    pieces.emplace_back(interrupted());
  }
  return pieces;
}

class ScriptedStream final : public vn_sys::Stream {
 public:
  // After the last step the stream has ended, or, with `block_at_end`, it
  // would block for ever.
  explicit ScriptedStream(std::vector<ReadStep> reads, bool block_at_end = false)
      : reads_(reads.begin(), reads.end()), block_at_end_(block_at_end) {}

  vn_sys::IoResult read(std::span<std::uint8_t> buffer) override {
    read_sizes.push_back(buffer.size());
    if (reads_.empty()) {
      return vn_sys::IoResult::of(block_at_end_ ? vn_sys::IoResult::Kind::WouldBlock
                                                : vn_sys::IoResult::Kind::Ended);
    }
    if (auto* result = std::get_if<vn_sys::IoResult>(&reads_.front())) {
      const vn_sys::IoResult out = std::move(*result);
      reads_.pop_front();
      return out;
    }
    auto& bytes = std::get<std::string>(reads_.front());
    const std::size_t count = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), count, buffer.begin());
    bytes.erase(0, count);
    if (bytes.empty()) reads_.pop_front();
    return vn_sys::IoResult::moved(count);
  }

  // Plays `writes` first (a Moved result takes at most its count); then
  // takes everything.
  vn_sys::IoResult write(std::span<const std::uint8_t> bytes) override {
    vn_sys::IoResult result = vn_sys::IoResult::moved(bytes.size());
    if (!writes.empty()) {
      result = std::move(writes.front());
      writes.pop_front();
    }
    if (result.kind == vn_sys::IoResult::Kind::Moved) {
      result.count = std::min(result.count, bytes.size());
      written.append(reinterpret_cast<const char*>(bytes.data()), result.count);
    }
    return result;
  }

  std::deque<vn_sys::IoResult> writes;
  std::string written;                  // every byte taken by write
  std::vector<std::size_t> read_sizes;  // the buffer size of every read

 private:
  std::deque<ReadStep> reads_;
  bool block_at_end_;
};

// A connection over a script, and the stream for looking at afterwards.
struct ScriptedConnection {
  ScriptedStream* stream;
  Connection connection;
};

inline ScriptedConnection scripted_connection(std::vector<ReadStep> reads, const std::atomic<bool>& cancel,
                                              std::chrono::milliseconds stall_timeout = std::chrono::seconds(10),
                                              Deadline deadline = std::nullopt, bool block_at_end = false) {
  auto stream = std::make_unique<ScriptedStream>(std::move(reads), block_at_end);
  ScriptedStream* view = stream.get();
  return {view, Connection(std::move(stream), deadline, stall_timeout, cancel)};
}

}  // namespace vn_update::testing
