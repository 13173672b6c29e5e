// The byte transport of one web request: a stream to the server (plain TCP
// or TLS over it) in non-blocking mode, read through a 64 KiB buffer. While
// nothing moves, it waits on the stream in short growing steps, and that
// waiting is where it notices that the user cancelled, that the request's
// time limit passed, or that the server stopped sending.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sys/stream.h"
#include "update/http/http_error.h"

namespace vn_update {

using Clock = std::chrono::steady_clock;
// The end of a request's time limit, when it has one.
using Deadline = std::optional<Clock::time_point>;

class Connection {
 public:
  static constexpr std::size_t k_buffer_size = 65536;

  // Takes any stream; `connect` gives one to a server, tests give one that
  // plays bytes from memory. `cancel` must outlive the connection. The
  // stream (TLS, then its socket) is closed when the connection ends.
  Connection(std::unique_ptr<vn_sys::Stream> stream, Deadline deadline,
             std::chrono::milliseconds stall_timeout, const std::atomic<bool>& cancel);

  // Sends every byte, or fails. Sending the last byte counts as progress.
  [[nodiscard]] std::expected<void, HttpError> write_all(std::span<const std::uint8_t> bytes);

  // The bytes up to and including the next line feed, at most `limit` of
  // them; shorter without a line feed when the stream ended (Ended, the
  // server's clean end), empty when it had ended before.
  [[nodiscard]] std::expected<std::string, HttpError> read_line(std::size_t limit);

  // At most `buffer.size()` (at least 1) bytes; 0 when the stream ended
  // (Ended, the server's clean end; any other end is an error).
  // Fails with Cancelled when the flag is set, before anything is read.
  [[nodiscard]] std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer);

  // One wait while the stream cannot move: fails when cancelled, past the
  // deadline or stalled for the stall time-out; otherwise waits until the
  // stream is ready, at most the back-off (1, 2, 4, 8, 16, 16, ... ms since
  // the last progress).
  [[nodiscard]] std::expected<void, HttpError> wait_step();

  // Makes a connection kept from an earlier request ready for the next one:
  // its time limit, its Cancel flag (which must outlive the connection or
  // the next renew), and the stall clock starting now.
  void renew(Deadline deadline, const std::atomic<bool>& cancel);

  // Whether an idle kept connection can carry another request: nothing
  // unread waits in it and the server has not closed it. Looks without
  // waiting; a TLS record that carries no data (a session ticket) is taken
  // in on the way.
  [[nodiscard]] bool still_open();

  // Whether any byte arrived since the connection was made or renewed.
  [[nodiscard]] bool received_any() const { return received_any_; }

  // The sleep that the next wait_step takes.
  [[nodiscard]] std::chrono::milliseconds next_back_off() const { return back_off_; }

 private:
  // One read or write of the stream, repeated after interruptions and
  // waits; 0 when the stream ended (Ended).
  template <class Move>
  std::expected<std::size_t, HttpError> move_bytes(Move&& move);
  // Reads whatever comes into the empty input buffer.
  std::expected<std::size_t, HttpError> fill();
  void note_progress();

  std::unique_ptr<vn_sys::Stream> stream_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // the unread bytes of buffer_ are [begin_, end_)
  std::size_t end_ = 0;
  Deadline deadline_;
  std::chrono::milliseconds stall_timeout_;
  Clock::time_point last_progress_;
  std::chrono::milliseconds back_off_;
  const std::atomic<bool>* cancel_;
  bool received_any_ = false;
};

// The error for a read or write that failed with `failure` (not Moved, not
// Ended): Cancelled when the flag is set, then by the failure's kind. Every
// one of them is an error, never an end of the stream.
[[nodiscard]] HttpError transport_error(const vn_sys::IoResult& failure,
                                        const std::atomic<bool>& cancel);

}  // namespace vn_update
