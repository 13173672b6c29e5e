/*
 * Moves bytes over a non-blocking stream and gives its callers calls that wait. Reads and writes
 * go through move_bytes, which retries until bytes move, the stream ends or wait_step gives up
 * because of the cancel flag, the deadline or a stall. Received bytes wait in buffer_ between
 * begin_ and end_, and read_line and read both take from there, so a head read by lines and a body
 * read in blocks can follow each other without losing bytes.
 */
#include "update/http/connection.h"

#include <algorithm>
#include <cstring>

namespace vn_update {
namespace {

using Kind = vn_sys::IoResult::Kind;

// Waits double from 1 to 2, 4, 8 and then 16 ms, and go back to 1 once bytes move.
constexpr std::chrono::milliseconds k_first_back_off{1};
constexpr std::chrono::milliseconds k_longest_back_off{16};
constexpr std::string_view k_closed = "the connection was closed";

}  // namespace

Connection::Connection(std::unique_ptr<vn_sys::Stream> stream, Deadline deadline,
                       std::chrono::milliseconds stall_timeout, const std::atomic<bool>& cancel)
    : stream_(std::move(stream)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(k_buffer_size)),
      deadline_(deadline),
      stall_timeout_(stall_timeout),
      last_progress_(Clock::now()),
      back_off_(k_first_back_off),
      cancel_(&cancel) {}

// Readies the connection for another request. The buffer is left as it is, so still_open is the
// call that tells whether old bytes remain.
void Connection::renew(Deadline deadline, const std::atomic<bool>& cancel) {
  deadline_ = deadline;
  cancel_ = &cancel;
  received_any_ = false;
  note_progress();
}

// Only a silent stream is fit for reuse: leftover or newly arrived bytes belong to no request, and
// an end or failure rules it out too. The probe may overwrite the buffer, which is harmless as it
// is empty here, and bytes it takes are not kept because the answer is then false.
bool Connection::still_open() {
  if (begin_ != end_) return false;
  for (;;) {
    const vn_sys::IoResult result = stream_->read(std::span(buffer_.get(), k_buffer_size));
    if (result.kind == Kind::Interrupted) continue;
    return result.kind == Kind::WouldBlock;
  }
}

void Connection::note_progress() {
  last_progress_ = Clock::now();
  back_off_ = k_first_back_off;
}

std::expected<void, HttpError> Connection::wait_step() {
  if (cancel_->load()) return std::unexpected(HttpError::cancelled());
  const auto now = Clock::now();
  // The deadline limits the whole request, while the stall time-out below runs from the last
  // progress, so a slow but steady transfer can only hit the first.
  if (deadline_ && now >= *deadline_) return std::unexpected(HttpError::stalled());
  if (now - last_progress_ >= stall_timeout_) return std::unexpected(HttpError::stalled());
  stream_->wait_until_ready(back_off_);
  back_off_ = std::min(back_off_ * 2, k_longest_back_off);
  return {};
}

// Gives 0 when the stream has ended; the callers decide whether that is an error.
template <class Move>
std::expected<std::size_t, HttpError> Connection::move_bytes(Move&& move) {
  for (;;) {
    const vn_sys::IoResult result = move(*stream_);
    switch (result.kind) {
      case Kind::Moved:
        if (result.count > 0) note_progress();
        return result.count;
      case Kind::Ended: return 0;
      case Kind::Interrupted: continue;
      case Kind::WouldBlock:
        if (auto waited = wait_step(); !waited) return std::unexpected(std::move(waited.error()));
        continue;
      default: return std::unexpected(transport_error(result, *cancel_));
    }
  }
}

std::expected<void, HttpError> Connection::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto moved = move_bytes([&](vn_sys::Stream& stream) { return stream.write(bytes); });
    if (!moved) return std::unexpected(moved.error());
    // Bytes are still unsent, so an end here can't be a good one.
    if (*moved == 0) return std::unexpected(HttpError::line_cut(std::string(k_closed)));
    bytes = bytes.subspan(std::min(*moved, bytes.size()));
  }
  // The server's turn begins now: its first byte may take the whole stall time-out.
  note_progress();
  return {};
}

// Call only with the buffer used up, as unread bytes would be dropped. Both marks are reset first,
// so a failed read leaves the buffer empty.
std::expected<std::size_t, HttpError> Connection::fill() {
  begin_ = 0;
  end_ = 0;
  const auto moved = move_bytes([&](vn_sys::Stream& stream) {
    return stream.read(std::span(buffer_.get(), k_buffer_size));
  });
  if (moved) end_ = *moved;
  if (end_ > 0) received_any_ = true;
  return moved;
}

// The line keeps its line feed. One without it means the limit was reached or the stream ended,
// and an empty one means the end came first; callers have to check. With limit 2, "X\r\n" gives
// "X\r" and the line feed stays for the next read.
std::expected<std::string, HttpError> Connection::read_line(std::size_t limit) {
  std::string line;
  while (line.size() < limit) {
    if (begin_ == end_) {
      const auto filled = fill();
      if (!filled) return std::unexpected(filled.error());
      if (*filled == 0) break;
    }
    const std::uint8_t* start = buffer_.get() + begin_;
    // Searching no further than the limit keeps the rest of an overlong line in the buffer.
    const std::size_t window = std::min(end_ - begin_, limit - line.size());
    const void* line_feed = std::memchr(start, '\n', window);
    const std::size_t take =
        line_feed != nullptr ? static_cast<const std::uint8_t*>(line_feed) - start + 1 : window;
    line.append(reinterpret_cast<const char*>(start), take);
    begin_ += take;
    if (line_feed != nullptr) break;
  }
  return line;
}

std::expected<std::size_t, HttpError> Connection::read(std::span<std::uint8_t> buffer) {
  if (cancel_->load()) return std::unexpected(HttpError::cancelled());
  if (begin_ == end_) {
    // A read as large as the buffer gains nothing from passing through it.
    if (buffer.size() >= k_buffer_size) {
      auto moved = move_bytes([&](vn_sys::Stream& stream) { return stream.read(buffer); });
      if (moved && *moved > 0) received_any_ = true;
      return moved;
    }
    const auto filled = fill();
    if (!filled || *filled == 0) return filled;
  }
  // Gives what is there without waiting to fill the caller's buffer, so a short count is no sign
  // of the end.
  const std::size_t count = std::min(end_ - begin_, buffer.size());
  std::memcpy(buffer.data(), buffer_.get() + begin_, count);
  begin_ += count;
  return count;
}

HttpError transport_error(const vn_sys::IoResult& failure, const std::atomic<bool>& cancel) {
  // Cancelling hides whatever failure came with it.
  if (cancel.load()) return HttpError::cancelled();
  switch (failure.kind) {
    case Kind::WouldBlock:
    case Kind::TimedOut: return HttpError::stalled();
    case Kind::TlsFailure: return HttpError::invalid("TLS: " + failure.text);
    case Kind::CutShort: return HttpError::line_cut(std::string(k_closed));
    default: return HttpError::line_cut(failure.text);
  }
}

}  // namespace vn_update
