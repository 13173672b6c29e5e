// Chunked bodies from a hostile server. The first byte sets the size of the
// pieces in which the rest arrives and of the reader's buffer; the body must
// read the same in pieces and small buffers as in one piece with a large
// buffer, never give more bytes than came, and fail only in the ways a body
// may fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/http/body.h"
#include "update/http/connection_testing.h"

namespace {

using vn_update::testing::ReadStep;

std::string outcome(std::vector<ReadStep> pieces, std::size_t buffer_size, std::size_t input_size) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = vn_update::testing::scripted_connection(std::move(pieces), cancel);
  vn_update::BodyReader reader({vn_update::BodyFraming::Kind::Chunked, 0});
  std::vector<std::uint8_t> buffer(buffer_size);
  std::string body;
  for (;;) {
    const auto count = vn_update::read_body(reader, connection, buffer, cancel);
    if (!count) {
      const auto kind = count.error().kind();
      if (kind != vn_update::HttpError::Kind::Invalid && kind != vn_update::HttpError::Kind::LineCut) {
        __builtin_trap();
      }
      return body + "\nerror " + count.error().text();
    }
    if (*count == 0) break;
    if (*count > buffer_size) __builtin_trap();
    body.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    if (body.size() > input_size) __builtin_trap();
  }
  if (!reader.done) __builtin_trap();
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] + 1u;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = outcome({answer}, 70000, answer.size());
  if (whole != outcome(vn_update::testing::in_pieces(answer, piece), piece, answer.size())) __builtin_trap();
  return 0;
}
