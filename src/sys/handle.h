// Owners of operating-system handles: each closes what it holds when it ends,
// is move-only, and knows which value means "nothing held".
//
//   UniqueHandle h(CreateFileW(...));   // Windows
//   if (!h) return std::unexpected(SysError::last());
//   use(h.get());                       // closed when h goes
#pragma once

#include <cstdint>
#include <utility>

namespace vn_sys {

// Traits give the value type, the value that holds nothing (invalid()), which
// values hold something (is_valid) and how to close one (close).
template <class Traits>
class UniqueAny {
 public:
  using Value = typename Traits::Value;

  UniqueAny() noexcept = default;
  explicit UniqueAny(Value value) noexcept : value_(value) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  [[nodiscard]] Value get() const noexcept { return value_; }
  [[nodiscard]] bool valid() const noexcept { return Traits::is_valid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Closes what was held and holds `value` instead.
  void reset(Value value = Traits::invalid()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Traits::is_valid(old)) Traits::close(old);
  }
  // Hands the value over to the caller, who closes it from now on.
  [[nodiscard]] Value release() noexcept { return std::exchange(value_, Traits::invalid()); }
  // For functions that give a handle through an out parameter: closes what
  // was held and lends the slot.
  [[nodiscard]] Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::invalid();
};

#ifdef _WIN32
// A kernel HANDLE. Functions disagree on how they report failure (CreateFileW
// gives INVALID_HANDLE_VALUE, OpenProcess gives NULL), so both hold nothing.
// The current-process pseudo-handle has the value of INVALID_HANDLE_VALUE and
// is never owned.
struct HandleTraits {
  using Value = void*;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept {
    return value != nullptr && value != reinterpret_cast<Value>(static_cast<std::intptr_t>(-1));
  }
  static void close(Value value) noexcept;  // CloseHandle
};
using UniqueHandle = UniqueAny<HandleTraits>;
#else
// A POSIX file descriptor.
struct FdTraits {
  using Value = int;
  static Value invalid() noexcept { return -1; }
  static bool is_valid(Value value) noexcept { return value >= 0; }
  static void close(Value value) noexcept;  // close(2), not repeated on EINTR
};
using UniqueFd = UniqueAny<FdTraits>;
#endif

}  // namespace vn_sys
