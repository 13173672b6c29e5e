/*
 * Works out from an answer's headers where its body ends, then hands the body out piece by piece.
 * body_framing settles the framing, the caller builds a BodyReader from it, and read_body passes
 * each call to the reader for that framing. Progress between calls lives only in the BodyReader,
 * so one reader has to stay with one connection from the first body byte to the last. A count of 0
 * is the end mark and goes with `done`; a server that stops too soon gives an error instead.
 */
#include "update/http/body.h"

#include <algorithm>

#include "sys/unicode.h"
#include "update/http/number_text.h"

namespace vn_update {
namespace {

using Kind = BodyFraming::Kind;

// Limits count the line end too: read_line hands back at most this many bytes, so a size line
// whose first 1024 bytes hold no line feed is refused below.
constexpr std::size_t k_chunk_size_line_limit = 1024;
constexpr std::size_t k_trailer_line_limit = 16384;
constexpr int k_most_trailer_lines = 64;
constexpr std::string_view k_changed = "the server changed the file on the way";
constexpr std::string_view k_chunk_cut = "a chunk was cut short";

// A close seen while the flag is set is put down to the user's cancelling, not to the server.
HttpError closed_early(const std::atomic<bool>& cancel, std::string text) {
  return cancel.load() ? HttpError::cancelled() : HttpError::line_cut(std::move(text));
}

// The smaller value is picked in 64 bits before the cast, so a huge `count` can't wrap where
// size_t is narrower. With 7 bytes of room and 5 still due it gives 5, which leaves whatever
// follows the body in the connection.
std::span<std::uint8_t> at_most(std::span<std::uint8_t> buffer, std::uint64_t count) {
  return buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count)));
}

std::expected<std::size_t, HttpError> read_length(BodyReader& reader, Connection& connection,
                                                  std::span<std::uint8_t> buffer,
                                                  const std::atomic<bool>& cancel) {
  // Also covers a body of length 0, which ends without touching the connection.
  if (reader.left == 0) {
    reader.done = true;
    return 0;
  }
  const auto count = connection.read(at_most(buffer, reader.left));
  if (!count) return count;
  // Bytes are still due here, so an end is an error: with 4900 of 5000 received, `left` is 100 and
  // the text says "ended 100 of 5000 bytes early".
  if (*count == 0) {
    return std::unexpected(closed_early(cancel, "the answer ended " + std::to_string(reader.left) +
                                                    " of " + std::to_string(reader.framing.length) +
                                                    " bytes early"));
  }
  reader.left -= *count;
  return count;
}

// The size line of the next chunk; sets `left`, or `done` for the last one.
std::expected<void, HttpError> start_chunk(BodyReader& reader, Connection& connection) {
  // The line end after a chunk's data is taken only when the next chunk is asked for, so the data
  // reaches the caller before a bad line end can fail the read. Two bytes are enough for "\r\n";
  // "X\r" from "X\r\n" is refused.
  if (reader.line_end_due) {
    const auto line_end = connection.read_line(2);
    if (!line_end) return std::unexpected(line_end.error());
    if (*line_end != "\n" && *line_end != "\r\n") {
      return std::unexpected(HttpError::line_cut(std::string(k_chunk_cut)));
    }
    reader.line_end_due = false;
  }
  const auto size_line = connection.read_line(k_chunk_size_line_limit);
  if (!size_line) return std::unexpected(size_line.error());
  // No line feed means the stream ended or the limit was hit, so the digits may be incomplete.
  if (size_line->empty() || !size_line->ends_with('\n')) {
    return std::unexpected(HttpError::line_cut(std::string(k_chunk_cut)));
  }
  const std::string decoded = decode_line(*size_line);
  // Extensions after the first ';' are dropped: "1A ; a=\"b;c\"" leaves "1A", which is 26. Without
  // a ';' find gives npos and substr keeps the whole line.
  const std::string_view size_text =
      vn_sys::trim_unicode(std::string_view(decoded).substr(0, decoded.find(';')));
  const auto size = parse_unsigned(size_text, 16);
  if (!size) {
    return std::unexpected(
        HttpError::invalid("a chunk size of \"" + std::string(size_text) + "\" is no size"));
  }
  if (*size > 0) {
    reader.left = *size;
    reader.line_end_due = true;
    return {};
  }
  // Trailers are not used, and a server that ends badly after the last chunk
  // has still sent the whole body.
  for (int i = 0; i < k_most_trailer_lines; ++i) {
    // A failed read ends the loop like an empty line does, and its error is dropped.
    const auto trailer = connection.read_line(k_trailer_line_limit);
    if (!trailer || trailer->empty() || *trailer == "\n" || *trailer == "\r\n") break;
  }
  reader.done = true;
  return {};
}

std::expected<std::size_t, HttpError> read_chunked(BodyReader& reader, Connection& connection,
                                                   std::span<std::uint8_t> buffer,
                                                   const std::atomic<bool>& cancel) {
  // Zero means between chunks, which is also how a chunked reader starts out.
  if (reader.left == 0) {
    if (auto started = start_chunk(reader, connection); !started) {
      return std::unexpected(std::move(started.error()));
    }
    if (reader.done) return 0;
  }
  const auto count = connection.read(at_most(buffer, reader.left));
  if (!count) return count;
  if (*count == 0) return std::unexpected(closed_early(cancel, std::string(k_chunk_cut)));
  reader.left -= *count;
  return count;
}

std::expected<std::size_t, HttpError> read_until_close(BodyReader& reader, Connection& connection,
                                                       std::span<std::uint8_t> buffer,
                                                       const std::atomic<bool>& cancel) {
  const auto count = connection.read(buffer);
  // Only the server's clean end ends such a body: after a reset or a cut the
  // bytes read may be any part of it.
  if (count && *count > 0) return count;
  // Checked before the error is passed on, so a reset during cancelling is reported as cancelled.
  if (cancel.load()) return std::unexpected(HttpError::cancelled());
  if (!count) return count;
  reader.done = true;
  return 0;
}

}  // namespace

// Names are compared exactly, so they must arrive in lower case. Codings are judged in a first
// pass over all headers, because a later one can still refuse the answer.
std::expected<BodyFraming, HttpError> body_framing(const std::vector<Header>& headers) {
  // Every instance counts: a second header of a name adds its codings to
  // the first one's. Chunked once is the framing; chunked twice would be a
  // coding on top of it.
  bool chunked = false;
  for (const Header& header : headers) {
    const bool transfer = header.name == "transfer-encoding";
    if (!transfer && header.name != "content-encoding") continue;
    if (header.value.empty() || vn_sys::equals_ascii_any_case(header.value, "identity")) continue;
    // The whole value is compared, so a list such as "gzip, chunked" is refused.
    if (transfer && !chunked && vn_sys::equals_ascii_any_case(header.value, "chunked")) {
      chunked = true;
      continue;
    }
    return std::unexpected(HttpError::invalid(std::string(k_changed)));
  }
  // Returns before any Content-Length is parsed, so even an unreadable one does no harm beside
  // chunked.
  if (chunked) return BodyFraming{Kind::Chunked, 0};
  std::optional<std::uint64_t> length;
  for (const Header& header : headers) {
    if (header.name != "content-length") continue;
    const auto value = parse_unsigned(header.value, 10);
    if (!length) {
      if (!value) {
        return std::unexpected(
            HttpError::invalid("a Content-Length of \"" + header.value + "\" is no length"));
      }
      length = value;
    } else if (value != length) {
      // A later value that can't be parsed lands here too, as it equals no length: "10" then "x"
      // disagree.
      return std::unexpected(HttpError::invalid("two Content-Lengths that disagree"));
    }
  }
  if (!length) return BodyFraming{Kind::UntilClose, 0};
  return BodyFraming{Kind::Length, *length};
}

std::expected<std::size_t, HttpError> read_body(BodyReader& reader, Connection& connection,
                                                std::span<std::uint8_t> buffer,
                                                const std::atomic<bool>& cancel) {
  // Keeps calls after the end from reading bytes that belong to whatever follows the body.
  if (reader.done) return 0;
  switch (reader.framing.kind) {
    case Kind::Length: return read_length(reader, connection, buffer, cancel);
    case Kind::Chunked: return read_chunked(reader, connection, buffer, cancel);
    case Kind::UntilClose: return read_until_close(reader, connection, buffer, cancel);
  }
  return 0;
}

}  // namespace vn_update
