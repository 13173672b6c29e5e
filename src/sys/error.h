// A failed system call: the system's error code and its own text for it.
#pragma once

#include <cstdint>
#include <string>

namespace vn_sys {

class SysError {
 public:
  SysError(std::uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}

  // An error of a facility whose codes are not the system's (the POSIX
  // resolver): its text only, with code 0.
  [[nodiscard]] static SysError without_code(std::string message) {
    SysError error(0, std::move(message));
    error.has_code_ = false;
    return error;
  }

  // The calling thread's last error (GetLastError on Windows, errno on POSIX).
  [[nodiscard]] static SysError last();
  // The error with this code and the system's text for it.
  [[nodiscard]] static SysError from_code(std::uint32_t code);

  [[nodiscard]] std::uint32_t code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  // "{text} (os error {code})", or the text alone for an error without code.
  [[nodiscard]] std::string text() const {
    if (!has_code_) return message_;
    return message_ + " (os error " + std::to_string(code_) + ")";
  }

  // The file or folder (or a folder on its path) does not exist.
  [[nodiscard]] bool is_not_found() const;
  // Passing trouble: access denied, a sharing violation or a lock violation,
  // typically another program holding the file for a moment.
  [[nodiscard]] bool is_access_trouble() const;
  [[nodiscard]] bool is_interrupted() const;
  // Creating a new file met an existing one.
  [[nodiscard]] bool is_already_exists() const;

 private:
  std::uint32_t code_;
  std::string message_;
  bool has_code_ = true;
};

}  // namespace vn_sys
