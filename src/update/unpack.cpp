#include "update/unpack.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sys/file.h"
#include "update/hash.h"
#include "update/unpack_hasher.h"

namespace vn_update {
namespace {

// Output is inflated and handed to the hasher in pieces of this size: large
// enough that the decompressor's per-call work (it saves its window at the
// end of each call) is lost in the noise, small enough that a piece is
// still in the cache when it is hashed.
constexpr std::size_t kPiece = 1024 * 1024;

// zlib counts in unsigned int; objects stay far below, hostile entries may not.
constexpr std::uint64_t kMostPerCall = std::numeric_limits<uInt>::max();

// A block of bytes that keeps its memory from one object to the next and
// grows only when an object needs more. Its bytes are not cleared: every
// byte read from it was written for the current object first.
class Buffer {
 public:
  [[nodiscard]] std::uint8_t* data() { return data_.get(); }
  [[nodiscard]] std::uint64_t capacity() const { return capacity_; }

  // Room for `size` bytes, keeping the first `keep` bytes; false when the
  // memory cannot be had. A large block grows by remapping its pages where
  // the system can, so growing does not hold the old and the new block at
  // once, nor copy what is kept.
  [[nodiscard]] bool reserve(std::uint64_t size, std::uint64_t keep) {
    if (size <= capacity_) return true;
    if (size > std::numeric_limits<std::size_t>::max()) return false;
    if (keep == 0) {
      data_.reset();
      capacity_ = 0;
    }
    void* grown = std::realloc(data_.get(), static_cast<std::size_t>(size));
    if (grown == nullptr) return false;  // the old block is still held
    (void)data_.release();
    data_.reset(static_cast<std::uint8_t*>(grown));
    capacity_ = size;
    return true;
  }

 private:
  struct Free {
    void operator()(std::uint8_t* block) const { std::free(block); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::uint64_t capacity_ = 0;
};

UnpackFault fault(UnpackFault::Kind kind) { return UnpackFault{.kind = kind}; }

UnpackFault no_inflate(InflateStop stop) {
  return UnpackFault{.kind = UnpackFault::Kind::NoInflate, .stop = stop};
}

// zlib tells a wrong Adler-32 apart from other bad data only by its message.
InflateStop data_error_stop(const z_stream& stream) {
  if (stream.msg != nullptr && std::strcmp(stream.msg, "incorrect data check") == 0) {
    return InflateStop::BadChecksum;
  }
  return InflateStop::BadData;
}

}  // namespace

std::string_view text(InflateStop stop) {
  switch (stop) {
    case InflateStop::MoreOutput: return "overflow";
    case InflateStop::BadChecksum: return "checksum";
    case InflateStop::MoreInput: return "truncated";
    case InflateStop::BadData: return "corrupt";
    case InflateStop::BadParameter: return "parameter";
    case InflateStop::Other: break;
  }
  return "failed";
}

std::string UnpackFault::text() const {
  switch (kind) {
    case Kind::Missing: return "is missing";
    case Kind::Unreadable: return "could not be read (" + error + ")";
    case Kind::WrongSize:
      return "is " + std::to_string(size) + " bytes, not " + std::to_string(expected);
    case Kind::NoInflate: return "does not inflate (" + std::string(vn_update::text(stop)) + ")";
    case Kind::WrongLength:
      return "inflates to " + std::to_string(size) + " bytes, not " + std::to_string(expected);
    case Kind::OtherContent: break;
  }
  return "inflates to another file";
}

struct Unpacker::State {
  z_stream stream{};
  bool stream_ready = false;
  Buffer input;
  Buffer output;
  PieceHasher hasher;
  std::uint64_t hashed = 0;  // output before this was handed to the hasher

  State() { stream_ready = inflateInit(&stream) == Z_OK; }
  ~State() {
    if (stream_ready) inflateEnd(&stream);
  }

  std::expected<std::uint64_t, UnpackFault> read(const FileEntry& entry, const fs::path& object);
  std::expected<std::uint64_t, UnpackFault> inflate_object(const FileEntry& entry,
                                                           std::uint64_t packed);
};

Unpacker::Unpacker() : state_(std::make_unique<State>()) {}
Unpacker::~Unpacker() = default;

// Reads the whole object into the input buffer, but never more than one byte
// beyond `packed`: a larger file is refused for its size, whatever it holds.
std::expected<std::uint64_t, UnpackFault> Unpacker::State::read(const FileEntry& entry,
                                                                const fs::path& object) {
  auto file = vn_sys::File::open(object, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareAll);
  if (!file) {
    if (file.error().is_not_found()) return std::unexpected(fault(UnpackFault::Kind::Missing));
    return std::unexpected(
        UnpackFault{.kind = UnpackFault::Kind::Unreadable, .error = file.error().text()});
  }
  // One byte more than `packed` tells a larger file; no more than the file
  // holds is reserved, whatever the entry claims.
  std::uint64_t wanted = std::min(entry.packed, std::numeric_limits<std::uint64_t>::max() - 1);
  if (const auto info = file->info(); info) wanted = std::min(wanted, info->size);
  wanted += 1;
  if (!input.reserve(wanted, 0)) return std::unexpected(no_inflate(InflateStop::Other));
  std::uint64_t total = 0;
  while (total < wanted) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - total, 1 << 30));
    const auto got = file->read(input.data() + total, want);
    if (!got) {
      return std::unexpected(
          UnpackFault{.kind = UnpackFault::Kind::Unreadable, .error = got.error().text()});
    }
    if (*got == 0) break;
    total += *got;
  }
  if (total != entry.packed) {
    std::uint64_t size = total;
    if (total > entry.packed) {
      // Only the start was read; the file's own size is the one to name.
      if (const auto info = file->info(); info) size = std::max(size, info->size);
    }
    return std::unexpected(UnpackFault{
        .kind = UnpackFault::Kind::WrongSize, .size = size, .expected = entry.packed});
  }
  return total;
}

// Inflates the input into the output buffer, handing each piece to the
// hasher as it comes. The output may grow to `entry.bytes` and no further:
// it starts at the smaller of `bytes` and twice `packed` and doubles while
// the stream has more to give. Gives the number of bytes the stream gave.
// Nothing written counts unless the stream ends well: zlib may give output
// before it finds the damage.
std::expected<std::uint64_t, UnpackFault> Unpacker::State::inflate_object(const FileEntry& entry,
                                                                          std::uint64_t packed) {
  hashed = 0;
  if (!stream_ready) {
    stream_ready = inflateInit(&stream) == Z_OK;
    if (!stream_ready) return std::unexpected(no_inflate(InflateStop::Other));
  }
  if (inflateReset(&stream) != Z_OK) return std::unexpected(no_inflate(InflateStop::BadParameter));

  const std::uint64_t bytes = entry.bytes;
  std::uint64_t limit = std::min(bytes, std::min(packed, kMostPerCall) * 2);
  if (!output.reserve(limit, 0)) return std::unexpected(no_inflate(InflateStop::Other));
  std::uint64_t produced = 0;
  std::uint64_t fed = 0;  // input handed to zlib
  stream.avail_in = 0;
  for (;;) {
    if (stream.avail_in == 0 && fed < packed) {
      stream.next_in = input.data() + fed;
      stream.avail_in = static_cast<uInt>(std::min(packed - fed, kMostPerCall));
      fed += stream.avail_in;
    }
    if (produced == limit && limit < bytes) {
      limit = std::min(bytes, limit == 0 ? 1 : limit * 2);
      if (limit > output.capacity()) hasher.wait();  // it may be reading the old memory
      if (!output.reserve(limit, produced)) return std::unexpected(no_inflate(InflateStop::Other));
    }

    // With the output full at `bytes`, one byte of room tells a stream that
    // is about to end from one that would give more.
    std::uint8_t probe = 0;
    const bool probing = produced == limit;
    if (probing) {
      stream.next_out = &probe;
      stream.avail_out = 1;
    } else {
      stream.next_out = output.data() + produced;
      stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(limit - produced, kPiece));
    }
    const uInt room = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const uInt given = room - stream.avail_out;
    if (probing && given > 0) return std::unexpected(no_inflate(InflateStop::MoreOutput));
    produced += given;
    if (produced - hashed >= kPiece) {
      hasher.add(std::span(output.data() + hashed, static_cast<std::size_t>(produced - hashed)));
      hashed = produced;
    }

    switch (status) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        // Bytes after the stream's end make it no stream of one file.
        if (stream.avail_in != 0 || fed < packed) {
          return std::unexpected(no_inflate(InflateStop::BadData));
        }
        return produced;
      case Z_BUF_ERROR:
        // There is always room for output here, so no progress means the
        // input is spent before the stream's end.
        if (stream.avail_in == 0 && fed == packed) {
          return std::unexpected(no_inflate(InflateStop::MoreInput));
        }
        return std::unexpected(no_inflate(InflateStop::Other));
      case Z_DATA_ERROR:
        return std::unexpected(no_inflate(data_error_stop(stream)));
      case Z_NEED_DICT:
        // Packed against a preset dictionary: not decodable without it.
        return std::unexpected(no_inflate(InflateStop::BadData));
      case Z_STREAM_ERROR:
        return std::unexpected(no_inflate(InflateStop::BadParameter));
      default:
        return std::unexpected(no_inflate(InflateStop::Other));
    }
  }
}

std::expected<std::span<const std::uint8_t>, UnpackFault> Unpacker::unpack_object(
    const FileEntry& entry, const fs::path& object) {
  State& s = *state_;
  const auto packed = s.read(entry, object);
  if (!packed) return std::unexpected(packed.error());
  const auto produced = s.inflate_object(entry, *packed);
  if (!produced || *produced != entry.bytes) {
    (void)s.hasher.finish({});  // drops the digest of a stream that failed
    if (!produced) return std::unexpected(produced.error());
    return std::unexpected(UnpackFault{
        .kind = UnpackFault::Kind::WrongLength, .size = *produced, .expected = entry.bytes});
  }
  const std::span<const std::uint8_t> content(s.output.data(),
                                              static_cast<std::size_t>(*produced));
  const auto digest = s.hasher.finish(content.subspan(static_cast<std::size_t>(s.hashed)));
  if (to_hex(digest) != entry.sha256) return std::unexpected(fault(UnpackFault::Kind::OtherContent));
  return content;
}

std::expected<std::string, UnpackFault> unpack_object(const FileEntry& entry,
                                                      const fs::path& object) {
  Unpacker unpacker;
  const auto content = unpacker.unpack_object(entry, object);
  if (!content) return std::unexpected(content.error());
  return std::string(reinterpret_cast<const char*>(content->data()), content->size());
}

}  // namespace vn_update
