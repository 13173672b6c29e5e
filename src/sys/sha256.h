// SHA-256 fed in pieces (BCrypt on Windows, OpenSSL on POSIX).
//
//   Sha256 digest;
//   digest.update(piece);  // as often as needed
//   const Sha256Digest sum = digest.finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vn_sys {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  // The system's digest cannot fail for lack of anything but memory; a
  // failure there ends the process rather than give a wrong digest.
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed since the start; then starts anew.
  [[nodiscard]] Sha256Digest finish();

  // The digest of one piece.
  [[nodiscard]] static Sha256Digest of(std::string_view bytes);

 private:
  struct State;
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace vn_sys
