// Packed files: every game file is published as a zlib stream of its
// content (the object), named by the SHA-256 of that content. Unpacking is
// where a downloaded object is finally proved right: its size, its unpacked
// size and the SHA-256 of what it unpacks to must all match the manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Takes the unpacked content piece by piece, in order; false stops the
// pieces (the unpacker still checks the rest of the object). Pieces handed
// before a fault came out of an object that turned out bad: they count only
// when the unpacking succeeds.
using UnpackSink = std::function<bool(std::span<const std::uint8_t> piece)>;

// Unpacks objects one after another through fixed buffers it keeps: a piece
// of the object, a few pieces of output and the decompressor's state live
// from one object to the next, because touching fresh memory costs more
// than inflating into it on the machines this runs on, and an object of any
// size costs the same memory. The output is hashed while it is inflated, on
// a second thread. One Unpacker serves one thread at a time.
class Unpacker {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Hands the object's content to `sink` and succeeds when it was exactly
  // `entry.bytes` long with the entry's SHA-256; or gives why not. The
  // stream is never inflated beyond `entry.bytes`, whatever the object
  // holds. A sink that stops early changes nothing of the result; without
  // a sink the object is only checked.
  [[nodiscard]] std::expected<void, UnpackFault> unpack_object(const FileEntry& entry,
                                                               const fs::path& object,
                                                               const UnpackSink& sink);
  // The same for an object that is in memory already, `packed` its bytes
  // (a page downloaded into memory): read from there, never copied.
  [[nodiscard]] std::expected<void, UnpackFault> unpack_bytes(const FileEntry& entry, std::string_view packed,
                                                              const UnpackSink& sink);

  // The memory the unpacker holds, whatever the objects' sizes.
  static constexpr std::size_t k_buffer_bytes = 4 * 1024 * 1024;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One object unpacked into memory through an Unpacker of its own.
[[nodiscard]] std::expected<std::string, UnpackFault> unpack_object(const FileEntry& entry,
                                                                    const fs::path& object);
// The same through the caller's Unpacker.
[[nodiscard]] std::expected<std::string, UnpackFault> unpack_object(Unpacker& unpacker, const FileEntry& entry,
                                                                    const fs::path& object);
// An object in memory unpacked into memory through the caller's Unpacker.
[[nodiscard]] std::expected<std::string, UnpackFault> unpack_bytes(Unpacker& unpacker, const FileEntry& entry,
                                                                   std::string_view packed);

}  // namespace vn_update
