// What can go wrong with a web request: a closed set of kinds, each shown
// with one fixed text meant for people, since these texts reach the log, the
// quiet lines and the message boxes unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace vn_update {

class HttpError {
 public:
  // Numbered: callers and logs tell them apart by number too.
  enum class Kind : std::uint8_t {
    Unreachable = 0,  // carries a text
    Stalled = 1,
    Status = 2,  // carries the status number and the Retry-After value
    NotFound = 3,
    Invalid = 4,  // carries a text
    Cancelled = 5,
    LineCut = 6,    // carries a text
    LocalFile = 7,  // carries a text
  };

  [[nodiscard]] static HttpError unreachable(std::string text) { return {Kind::Unreachable, std::move(text), 0}; }
  [[nodiscard]] static HttpError stalled() { return {Kind::Stalled, {}, 0}; }
  [[nodiscard]] static HttpError status(std::uint16_t status, std::string retry_after = {}) {
    return {Kind::Status, std::move(retry_after), status};
  }
  [[nodiscard]] static HttpError not_found() { return {Kind::NotFound, {}, 0}; }
  [[nodiscard]] static HttpError invalid(std::string text) { return {Kind::Invalid, std::move(text), 0}; }
  [[nodiscard]] static HttpError cancelled() { return {Kind::Cancelled, {}, 0}; }
  [[nodiscard]] static HttpError line_cut(std::string text) { return {Kind::LineCut, std::move(text), 0}; }
  [[nodiscard]] static HttpError local_file(std::string text) { return {Kind::LocalFile, std::move(text), 0}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The text carried by Unreachable, Invalid, LineCut and LocalFile; for
  // Status the answer's Retry-After header as sent (empty without one).
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // The number carried by Status; else 0.
  [[nodiscard]] std::uint16_t status_number() const { return status_; }

  // "the server could not be reached: {text}", "the server stopped answering", ...
  [[nodiscard]] std::string text() const;

  bool operator==(const HttpError&) const = default;

 private:
  HttpError(Kind kind, std::string detail, std::uint16_t status)
      : kind_(kind), detail_(std::move(detail)), status_(status) {}

  Kind kind_;
  std::string detail_;
  std::uint16_t status_;
};

// True for the passing troubles of the line (Unreachable, Stalled, LineCut)
// and of a busy server (the statuses 429, 502, 503 and 504), after which
// fetching the same thing again may well work.
[[nodiscard]] bool worth_another_try(const HttpError& error);

}  // namespace vn_update
