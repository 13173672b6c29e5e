// Answers' heads from a hostile server. The first byte sets the size of the
// pieces in which the rest arrives; the head must read the same in pieces as
// in one, stay within its limit, and give headers as promised; the framing of
// an accepted head must agree with its Content-Length. A Retry-After value
// (and the whole input, taken as one) reads as no wait or one not below 0.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/fetch/retry.h"
#include "update/http/body.h"
#include "update/http/connection_testing.h"
#include "update/http/head.h"

namespace {

using vn_update::testing::ReadStep;

void check_retry_after(std::string_view value) {
  // 2026-12-14 00:00:00 UTC: any fixed moment does.
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'797'206'400)};
  const auto wait = vn_update::parse_retry_after(value, now);
  if (wait && wait->count() < 0) __builtin_trap();
}

std::string outcome(std::vector<ReadStep> pieces) {
  const std::atomic<bool> cancel{false};
  auto [stream, connection] = vn_update::testing::scripted_connection(std::move(pieces), cancel);
  const auto head = vn_update::read_head(connection, cancel);
  if (!head) {
    const auto kind = head.error().kind();
    if (kind != vn_update::HttpError::Kind::Invalid && kind != vn_update::HttpError::Kind::LineCut) {
      __builtin_trap();
    }
    return "error " + head.error().text();
  }
  std::string out = std::to_string(head->status);
  std::size_t size = 0;
  for (const auto& header : head->headers) {
    for (const char c : header.name) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    if (header.name.find(':') != std::string::npos) __builtin_trap();
    size += header.name.size() + header.value.size();
    if (header.name == "retry-after") check_retry_after(header.value);
    out += "\n" + header.name + ": " + header.value;
  }
  // Each byte of the head can become at most one U+FFFD of three bytes.
  if (size > 3 * vn_update::k_head_limit) __builtin_trap();
  // An HTTP/1.0 answer never leaves its connection open for another request.
  if (vn_update::keeps_connection(*head) && head->http_1_0) __builtin_trap();
  out += vn_update::keeps_connection(*head) ? "\nkept" : "\nclosed";
  const auto framing = vn_update::body_framing(head->headers);
  if (framing && framing->kind == vn_update::BodyFraming::Kind::Length) {
    const std::string* length = vn_update::first_header(head->headers, "content-length");
    if (length == nullptr) __builtin_trap();
    std::string_view digits = *length;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits != std::to_string(framing->length)) __builtin_trap();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] + 1u;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  check_retry_after(answer);
  if (outcome({answer}) != outcome(vn_update::testing::in_pieces(answer, piece))) __builtin_trap();
  return 0;
}
