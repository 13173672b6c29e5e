#include "update/unpack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "sys/file.h"
#include "update/hash.h"
#include "update/unpack_hasher.h"

namespace vn_update {
namespace {

// Output is inflated and handed on in pieces of this size: large enough
// that the decompressor's per-call work (it saves its window at the end of
// each call) is lost in the noise, small enough that a piece is still in
// the cache when it is hashed and written.
constexpr std::size_t kPiece = 1024 * 1024;
// Pieces in flight: one being inflated while the hasher works on the others.
constexpr std::size_t kRing = 3;
// The object is read in pieces of this size.
constexpr std::size_t kInput = Unpacker::k_buffer_bytes - kRing * kPiece;
static_assert(kInput >= 64 * 1024);

UnpackFault fault(UnpackFault::Kind kind) { return UnpackFault{.kind = kind}; }

UnpackFault no_inflate(InflateStop stop) {
  return UnpackFault{.kind = UnpackFault::Kind::NoInflate, .stop = stop};
}

UnpackFault unreadable(const vn_sys::SysError& error) {
  return UnpackFault{.kind = UnpackFault::Kind::Unreadable, .error = error.text()};
}

// The object's next bytes, at most `want` of them and at least one while
// any are left; none when it ends sooner than its size said.
using ObjectInput = std::function<std::expected<std::span<const std::uint8_t>, UnpackFault>(std::size_t want)>;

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
  std::unique_ptr<std::uint8_t[]> input = std::make_unique_for_overwrite<std::uint8_t[]>(kInput);
  std::unique_ptr<std::uint8_t[]> output =
      std::make_unique_for_overwrite<std::uint8_t[]>(kRing * kPiece);
  PieceHasher hasher;

  State() { stream_ready = inflateInit(&stream) == Z_OK; }
  ~State() {
    if (stream_ready) inflateEnd(&stream);
  }

  std::expected<vn_sys::File, UnpackFault> open(const FileEntry& entry, const fs::path& object);
  std::expected<std::uint64_t, UnpackFault> inflate_object(const FileEntry& entry, const ObjectInput& next,
                                                           const UnpackSink& sink);
  std::expected<void, UnpackFault> unpack(const FileEntry& entry, const ObjectInput& next,
                                          const UnpackSink& sink);
};

Unpacker::Unpacker() : state_(std::make_unique<State>()) {}
Unpacker::~Unpacker() = default;

// Opens the object and refuses it for its size before anything is inflated.
std::expected<vn_sys::File, UnpackFault> Unpacker::State::open(const FileEntry& entry,
                                                               const fs::path& object) {
  auto file = vn_sys::File::open(object, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareAll);
  if (!file) {
    if (file.error().is_not_found()) return std::unexpected(fault(UnpackFault::Kind::Missing));
    return std::unexpected(unreadable(file.error()));
  }
  const auto info = file->info();
  if (!info) return std::unexpected(unreadable(info.error()));
  if (info->kind != vn_sys::EntryKind::File) {
    // A folder opens on some systems, and fails only when read.
    std::uint8_t byte = 0;
    if (const auto got = file->read(&byte, 1); !got) return std::unexpected(unreadable(got.error()));
  }
  if (info->size != entry.packed) {
    return std::unexpected(UnpackFault{
        .kind = UnpackFault::Kind::WrongSize, .size = info->size, .expected = entry.packed});
  }
  return std::move(*file);
}

// Reads the object a piece at a time and inflates it through the ring of
// output pieces; each full piece goes to the hasher and the sink. The
// stream may give `entry.bytes` bytes and no more. Gives the number of bytes
// the stream gave. Nothing handed on counts unless the stream ends well:
// zlib may give output before it finds the damage.
std::expected<std::uint64_t, UnpackFault> Unpacker::State::inflate_object(const FileEntry& entry,
                                                                          const ObjectInput& next,
                                                                          const UnpackSink& sink) {
  if (!stream_ready) {
    stream_ready = inflateInit(&stream) == Z_OK;
    if (!stream_ready) return std::unexpected(no_inflate(InflateStop::Other));
  }
  if (inflateReset(&stream) != Z_OK) return std::unexpected(no_inflate(InflateStop::BadParameter));

  const std::uint64_t bytes = entry.bytes;
  const std::uint64_t packed = entry.packed;
  bool sinking = static_cast<bool>(sink);
  std::uint64_t produced = 0;
  std::uint64_t fed = 0;  // object bytes read and handed to zlib
  std::size_t slot = 0;   // the ring's piece being filled
  std::size_t filled = 0;
  const auto hand_on = [&] {
    const std::span<const std::uint8_t> piece(output.get() + slot * kPiece, filled);
    hasher.add(piece);
    if (sinking) sinking = sink(piece);
    slot = (slot + 1) % kRing;
    filled = 0;
    // The piece to fill next may still be hashed.
    hasher.wait_until_at_most(kRing - 1);
  };
  stream.avail_in = 0;
  for (;;) {
    if (stream.avail_in == 0 && fed < packed) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(packed - fed, kInput));
      const auto got = next(want);
      if (!got) return std::unexpected(got.error());
      if (got->empty()) {
        // Cut shorter since it was opened.
        return std::unexpected(
            UnpackFault{.kind = UnpackFault::Kind::WrongSize, .size = fed, .expected = packed});
      }
      // zlib reads its input through a pointer to non-const; it never writes there.
      stream.next_in = const_cast<std::uint8_t*>(got->data());
      stream.avail_in = static_cast<uInt>(got->size());
      fed += got->size();
    }

    // With `bytes` given, one byte of room tells a stream that is about to
    // end from one that would give more.
    std::uint8_t probe = 0;
    const bool probing = produced == bytes;
    if (probing) {
      stream.next_out = &probe;
      stream.avail_out = 1;
    } else {
      stream.next_out = output.get() + slot * kPiece + filled;
      stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kPiece - filled, bytes - produced));
    }
    const uInt room = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const uInt given = room - stream.avail_out;
    if (probing && given > 0) return std::unexpected(no_inflate(InflateStop::MoreOutput));
    produced += given;
    filled += given;
    if (filled == kPiece || (status == Z_STREAM_END && filled > 0)) hand_on();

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

std::expected<void, UnpackFault> Unpacker::State::unpack(const FileEntry& entry, const ObjectInput& next,
                                                         const UnpackSink& sink) {
  const auto produced = inflate_object(entry, next, sink);
  const auto digest = hasher.finish();  // also when the stream failed: it starts anew
  if (!produced) return std::unexpected(produced.error());
  if (*produced != entry.bytes) {
    return std::unexpected(UnpackFault{
        .kind = UnpackFault::Kind::WrongLength, .size = *produced, .expected = entry.bytes});
  }
  if (to_hex(digest) != entry.sha256) return std::unexpected(fault(UnpackFault::Kind::OtherContent));
  return {};
}

std::expected<void, UnpackFault> Unpacker::unpack_object(const FileEntry& entry,
                                                         const fs::path& object,
                                                         const UnpackSink& sink) {
  State& s = *state_;
  auto file = s.open(entry, object);
  if (!file) return std::unexpected(file.error());
  std::uint8_t* const buffer = s.input.get();
  return s.unpack(
      entry,
      [&](std::size_t want) -> std::expected<std::span<const std::uint8_t>, UnpackFault> {
        const auto got = file->read(buffer, want);
        if (!got) return std::unexpected(unreadable(got.error()));
        return std::span<const std::uint8_t>(buffer, *got);
      },
      sink);
}

std::expected<void, UnpackFault> Unpacker::unpack_bytes(const FileEntry& entry, std::string_view packed,
                                                        const UnpackSink& sink) {
  if (packed.size() != entry.packed) {
    return std::unexpected(
        UnpackFault{.kind = UnpackFault::Kind::WrongSize, .size = packed.size(), .expected = entry.packed});
  }
  // Straight from the caller's memory: the whole object is there already.
  std::size_t taken = 0;
  return state_->unpack(
      entry,
      [&](std::size_t want) -> std::expected<std::span<const std::uint8_t>, UnpackFault> {
        const std::size_t count = std::min(want, packed.size() - taken);
        const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(packed.data()) + taken,
                                                  count);
        taken += count;
        return piece;
      },
      sink);
}

std::expected<std::string, UnpackFault> unpack_object(const FileEntry& entry,
                                                      const fs::path& object) {
  Unpacker unpacker;
  return unpack_object(unpacker, entry, object);
}

namespace {

UnpackSink keep_in(std::string& content) {
  return [&content](std::span<const std::uint8_t> piece) {
    content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
}

}  // namespace

std::expected<std::string, UnpackFault> unpack_object(Unpacker& unpacker, const FileEntry& entry,
                                                      const fs::path& object) {
  std::string content;
  const auto unpacked = unpacker.unpack_object(entry, object, keep_in(content));
  if (!unpacked) return std::unexpected(unpacked.error());
  return content;
}

std::expected<std::string, UnpackFault> unpack_bytes(Unpacker& unpacker, const FileEntry& entry,
                                                     std::string_view packed) {
  std::string content;
  const auto unpacked = unpacker.unpack_bytes(entry, packed, keep_in(content));
  if (!unpacked) return std::unexpected(unpacked.error());
  return content;
}

}  // namespace vn_update
