/*
 * Gives an HttpError its text for people and decides whether repeating the request may help. The
 * kind decides both, and for Status the number matters too.
 */
#include "update/http/http_error.h"

namespace vn_update {

std::string HttpError::text() const {
  switch (kind_) {
    case Kind::Unreachable: return "the server could not be reached: " + detail_;
    case Kind::Stalled: return "the server stopped answering";
    // For this kind `detail_` holds the Retry-After value, which is left out of the text.
    case Kind::Status: return "the server answered " + std::to_string(status_);
    case Kind::NotFound: return "the server does not have it (404)";
    case Kind::Invalid: return detail_;
    case Kind::Cancelled: return "cancelled";
    case Kind::LineCut: return "the line was cut: " + detail_;
    case Kind::LocalFile: return detail_;
  }
  // Each named kind has returned above; this covers a value outside the enum.
  return detail_;
}

bool worth_another_try(const HttpError& error) {
  switch (error.kind()) {
    case HttpError::Kind::Unreachable:
    case HttpError::Kind::Stalled:
    case HttpError::Kind::LineCut: return true;
    case HttpError::Kind::Status: {
      const std::uint16_t status = error.status_number();
      return status == 429 || status == 502 || status == 503 || status == 504;
    }
    default: return false;
  }
}

}  // namespace vn_update
