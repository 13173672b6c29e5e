// The body of an answer: where it ends (a length, chunks, or the server
// closing) and reading it straight into the caller's buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "update/http/connection.h"
#include "update/http/head.h"
#include "update/http/http_error.h"

namespace vn_update {

struct BodyFraming {
  enum class Kind { Length, Chunked, UntilClose };
  Kind kind = Kind::UntilClose;
  std::uint64_t length = 0;  // for Length
  bool operator==(const BodyFraming&) const = default;
};

// How the body of an answer with these headers ends. Any content or
// transfer coding other than identity (and chunked, once), in any instance of
// either header, is refused; chunked wins over a Content-Length.
[[nodiscard]] std::expected<BodyFraming, HttpError> body_framing(const std::vector<Header>& headers);

// How far the reading of one body has come.
struct BodyReader {
  explicit BodyReader(BodyFraming framing)
      : framing(framing), left(framing.kind == BodyFraming::Kind::Length ? framing.length : 0) {}

  BodyFraming framing;
  std::uint64_t left;           // Length: bytes still to come; Chunked: left in this chunk
  bool line_end_due = false;    // Chunked: the line end after a chunk's data is unread
  bool done = false;
};

// Fills part of `buffer` (at least 1 byte long) with the body's next bytes
// and gives their count; 0 once the body has ended.
[[nodiscard]] std::expected<std::size_t, HttpError> read_body(BodyReader& reader, Connection& connection,
                                                              std::span<std::uint8_t> buffer,
                                                              const std::atomic<bool>& cancel);

}  // namespace vn_update
