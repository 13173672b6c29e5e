// Objects from the website, hostile or damaged: the unpacker must agree with
// zlib's own one-shot decoder on what is a whole stream of exactly the
// entry's size, and never hold more output than the entry allows.
//
// Input: three bytes of the entry's size (at most 1 MiB, so a stream that
// inflates beyond it is a bomb that must be stopped), one byte of choices,
// then the object's bytes.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/unpack.h"

namespace {

// The object's file, removed when the fuzzer ends.
class ObjectFile {
 public:
  ObjectFile()
      : path_(vn_sys::temp_folder().value() /
              ("varnel-unpack-fuzz-" + std::to_string(vn_sys::current_process_id()) + ".bin")) {}
  ~ObjectFile() { (void)vn_sys::remove_file(path_); }
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& object_file() {
  static const ObjectFile file;
  return file.path();
}

constexpr std::uint64_t k_largest_entry = 0xFFFFF;

void write_object(const std::uint8_t* data, std::size_t size) {
  auto file = vn_sys::File::open(object_file(), vn_sys::Access::Write,
                                 vn_sys::Disposition::CreateAlways, vn_sys::ShareAll);
  if (!file || !file->write_all(data, size)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t bytes = (data[0] | (data[1] << 8) | (data[2] << 16)) & k_largest_entry;
  const std::uint8_t choices = data[3];
  const std::uint8_t* object = data + 4;
  const std::size_t object_size = size - 4;
  write_object(object, object_size);

  // What zlib's one-shot decoder makes of it, with room for one byte more.
  // The buffers live as long as the fuzzer: touching fresh memory on every
  // input would cost more than the inflating.
  static std::vector<std::uint8_t> reference_buffer(k_largest_entry + 1);
  uLongf reference_size = static_cast<uLongf>(bytes + 1);
  uLong consumed = static_cast<uLong>(object_size);
  const int status = uncompress2(reference_buffer.data(), &reference_size, object, &consumed);
  const bool whole = status == Z_OK && consumed == object_size && reference_size == bytes;
  const std::span<const std::uint8_t> reference(reference_buffer.data(), reference_size);

  vn_update::FileEntry entry;
  entry.path = "fuzz.bin";
  entry.bytes = bytes;
  entry.packed = object_size + ((choices & 1) != 0 ? 1 : 0);  // now and then a wrong size
  entry.sha256 = (choices & 2) != 0
                     ? std::string(64, '0')
                     : vn_update::to_hex(vn_sys::Sha256::of(std::string_view(
                           reinterpret_cast<const char*>(reference.data()), reference.size())));

  // One unpacker for every input, as staging keeps one for every object.
  static vn_update::Unpacker unpacker;
  static std::vector<std::uint8_t> content;
  content.clear();
  const auto got = unpacker.unpack_object(entry, object_file(), [&](auto piece) {
    content.insert(content.end(), piece.begin(), piece.end());
    return true;
  });
  const bool expect_success = whole && (choices & 3) == 0;
  if (got.has_value() != expect_success) __builtin_trap();
  if (got) {
    if (!std::ranges::equal(content, reference)) __builtin_trap();
  } else if (got.error().text().empty()) {
    __builtin_trap();
  }
  return 0;
}
