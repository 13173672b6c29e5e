// Packed files: every game file is published as a zlib stream of its
// content (the object), named by the SHA-256 of that content. Unpacking is
// where a downloaded object is finally proved right: its size, its unpacked
// size and the SHA-256 of what it unpacks to must all match the manifest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "update/manifest.h"

namespace vn_update {

namespace fs = std::filesystem;

// Why the decompressor stopped before a whole stream whose output fits.
enum class InflateStop {
  MoreOutput,    // "overflow": the stream gives more bytes than the file has
  BadChecksum,   // "checksum": the Adler-32 at the end does not match
  MoreInput,     // "truncated": the object ends before the stream does
  BadData,       // "corrupt": the data cannot be decoded any further
  BadParameter,  // "parameter": the decompressor was called wrongly
  Other,         // "failed": anything else (out of memory, ...)
};
[[nodiscard]] std::string_view text(InflateStop stop);

// Why an object did not unpack to its file. The text follows the words
// "the object" in messages.
struct UnpackFault {
  enum class Kind {
    Missing,       // "is missing"
    Unreadable,    // "could not be read ({error})"
    WrongSize,     // "is {size} bytes, not {expected}" (expected: packed)
    NoInflate,     // "does not inflate ({stop})"
    WrongLength,   // "inflates to {size} bytes, not {expected}" (expected: bytes)
    OtherContent,  // "inflates to another file"
  };

  Kind kind = Kind::Missing;
  std::string error;  // Unreadable: the system's error text
  std::uint64_t size = 0;
  std::uint64_t expected = 0;
  InflateStop stop = InflateStop::Other;

  [[nodiscard]] std::string text() const;
  bool operator==(const UnpackFault&) const = default;
};

// Unpacks objects one after another through buffers it keeps: the object's
// bytes, the output and the decompressor's state live from one object to the
// next, because touching fresh memory costs more than inflating into it on
// the machines this runs on. The output is hashed while it is inflated, on a
// second thread. One Unpacker serves one thread at a time.
class Unpacker {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // The object's content, exactly `entry.bytes` long and with the entry's
  // SHA-256, valid until the next call; or why not. The output never grows
  // beyond `entry.bytes`, whatever the object holds.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, UnpackFault> unpack_object(
      const FileEntry& entry, const fs::path& object);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One object unpacked through an Unpacker of its own.
[[nodiscard]] std::expected<std::string, UnpackFault> unpack_object(const FileEntry& entry,
                                                                    const fs::path& object);

}  // namespace vn_update
