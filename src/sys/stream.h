// A byte stream to a server: a TCP socket, or TLS over one. Both work in
// non-blocking mode: a call moves what it can now and says when nothing can
// move, so that the caller decides how long to wait and when to give up.
//
// The end of a stream has one meaning in every layer above this one: a read
// gives Ended only for the server's clean end, which is a FIN on plain TCP
// (the system's read gives 0 bytes) and the close notification on TLS (a
// FIN without it is CutShort). Only Ended may end what has no length of its
// own; a reset, CutShort and every failure leave what was read incomplete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vn_sys {

// What one read or write did.
struct IoResult {
  enum class Kind {
    Moved,        // `count` bytes moved; a read moves at least one
    Ended,        // a read: the server ended the stream cleanly (see above)
    WouldBlock,   // nothing can move now; wait, then call again
    Interrupted,  // a signal cut the call short; call again at once
    TimedOut,     // the system gave up waiting for the peer
    TlsFailure,   // bad data from the peer (handshake, certificate, alert, record); `text` says what
    CutShort,     // the stream ended without its clean end (TLS: a FIN before the close notification)
    Failed,       // any other system error; `text` is "{message} (os error {code})"
  };
  Kind kind = Kind::Moved;
  std::size_t count = 0;
  std::string text;

  static IoResult moved(std::size_t count) { return {Kind::Moved, count, {}}; }
  static IoResult of(Kind kind, std::string text = {}) { return {kind, 0, std::move(text)}; }
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at most `buffer.size()` (at least 1) bytes.
  [[nodiscard]] virtual IoResult read(std::span<std::uint8_t> buffer) = 0;
  // Writes at most `bytes.size()` (at least 1) bytes. A TLS stream takes the
  // bytes once it has sent them on; a would-block write took none.
  [[nodiscard]] virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
  // After a call said WouldBlock: waits until the stream can move the way
  // that call needed, or `most` has passed, whichever comes first. A stream
  // with nothing to wait on sleeps `most`.
  virtual void wait_until_ready(std::chrono::milliseconds most);
};

}  // namespace vn_sys
