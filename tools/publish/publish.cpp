#include "publish.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher_file.h"
#include "pack.h"
#include "sys/file.h"
#include "sys/os_string.h"
#include "update/hash.h"
#include "update/signing/key_file.h"
#include "update/signing/manifest_signature.h"
#include "sys/unicode.h"

namespace publish {
namespace {

using vn_update::Error;
using vn_update::FileEntry;
using vn_update::Manifest;

constexpr std::string_view k_temp_suffix = ".tmp";

std::string shown(const fs::path& path) { return vn_sys::path_text(path); }

Error sys_error(const std::string& what, const fs::path& path, const vn_sys::SysError& error) {
  return Error(what + " " + shown(path) + ": " + error.text());
}

fs::path temp_name(const fs::path& path) {
  fs::path temp = path;
  temp += std::string(k_temp_suffix);
  return temp;
}

// Removes a temporary file on every way out but the one that renamed it
// into place.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) (void)vn_sys::remove_file(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<void, Error> rename_into_place(TempFile& temp, const fs::path& path,
                                             std::chrono::milliseconds budget) {
  auto renamed = vn_update::rename_with_retries(temp.path(), path, budget);
  if (!renamed) return std::unexpected(renamed.error().error());
  temp.release();
  return {};
}

// Writes `content` into the temporary file and hands it to the disk.
std::expected<void, Error> write_temp(const TempFile& temp, std::string_view content) {
  auto file = vn_sys::File::open(temp.path(), vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareRead);
  if (!file) return std::unexpected(sys_error("could not create", temp.path(), file.error()));
  if (auto written = file->write_all(content.data(), content.size()); !written) {
    return std::unexpected(sys_error("could not write", temp.path(), written.error()));
  }
  if (auto flushed = file->flush_to_disk(); !flushed) {
    return std::unexpected(sys_error("could not write", temp.path(), flushed.error()));
  }
  return {};
}

// Writes `content` under a temporary name, hands it to the disk and renames
// it into place, so a reader sees the old file or the new one, never a part.
std::expected<void, Error> write_into_place(const fs::path& path, std::string_view content,
                                            std::chrono::milliseconds budget) {
  TempFile temp(temp_name(path));
  if (auto written = write_temp(temp, content); !written) return written;
  return rename_into_place(temp, path, budget);
}

// The manifest and its signature change as a pair. Both are written under
// their temporary names first, so that a full disk or a file in the way
// stops the pair before either changes; then the signature goes in, then the
// manifest. When the manifest cannot go in, the signature before is put back
// (or the new one removed, when there was none): the website never pairs a
// manifest with the signature of another.
std::expected<void, Error> place_signed_manifest(const fs::path& output_folder, std::string_view manifest,
                                                 std::string_view signature,
                                                 std::chrono::milliseconds budget) {
  const fs::path manifest_file = manifest_path(output_folder);
  const fs::path signature_file = signature_path(output_folder);
  TempFile signature_temp(temp_name(signature_file));
  if (auto written = write_temp(signature_temp, signature); !written) return written;
  TempFile manifest_temp(temp_name(manifest_file));
  if (auto written = write_temp(manifest_temp, manifest); !written) return written;

  std::optional<std::string> before;
  if (auto read = vn_sys::read_file(signature_file)) {
    before = std::move(*read);
  } else if (!read.error().is_not_found()) {
    return std::unexpected(sys_error("could not read", signature_file, read.error()));
  }
  if (auto placed = rename_into_place(signature_temp, signature_file, budget); !placed) return placed;
  auto placed = rename_into_place(manifest_temp, manifest_file, budget);
  if (placed) return placed;

  std::expected<void, Error> back;
  if (before) {
    back = write_into_place(signature_file, *before, budget);
  } else if (auto removed = vn_sys::remove_file(signature_file); !removed) {
    back = std::unexpected(sys_error("could not remove", signature_file, removed.error()));
  }
  if (!back) {
    return std::unexpected(Error(placed.error().text() + "; the signature before could not be put back: " +
                                 back.error().text()));
  }
  return placed;
}

struct BuildFile {
  std::string path;  // in the build, "/" between folders
  fs::path source;
  std::uint64_t bytes = 0;
};

// Every plain file under `folder`. Links and special files are refused: a
// link would publish something outside the build, or the same file twice,
// and the launcher can make neither.
std::expected<void, Error> list_files(const fs::path& folder, const std::string& prefix,
                                      std::vector<BuildFile>& files) {
  auto entries = vn_sys::list_folder(folder);
  if (!entries) return std::unexpected(sys_error("could not list", folder, entries.error()));
  for (const vn_sys::DirEntry& entry : *entries) {
    const fs::path source = folder / entry.name;
    auto name = vn_sys::to_utf8(entry.name);
    if (!name) return std::unexpected(Error(shown(source) + ": the name is not valid Unicode"));
    switch (entry.info.kind) {
      case vn_sys::EntryKind::File:
        files.push_back(BuildFile{prefix + *name, source, entry.info.size});
        break;
      case vn_sys::EntryKind::Folder:
        if (auto inner = list_files(source, prefix + *name + "/", files); !inner) return inner;
        break;
      case vn_sys::EntryKind::Other:
        return std::unexpected(Error(shown(source) +
                                     " is a link or a special file: only plain files and folders "
                                     "can be published"));
    }
  }
  return {};
}

std::expected<std::vector<BuildFile>, Error> list_build(const fs::path& build_folder) {
  std::vector<BuildFile> files;
  if (auto listed = list_files(build_folder, "", files); !listed) {
    return std::unexpected(std::move(listed.error()));
  }
  std::sort(files.begin(), files.end(),
            [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
  return files;
}

// The launcher reads the manifest's text with parse_manifest (its size cap,
// then validate_manifest with every rule); whatever it would refuse is
// refused here with its message.
std::expected<void, Error> check_as_the_launcher_does(const Manifest& manifest) {
  auto read = vn_update::parse_manifest(vn_update::write_manifest(manifest));
  if (!read) {
    return std::unexpected(
        Error(read.error().text()).context("the launcher would refuse this build"));
  }
  return {};
}

std::expected<void, Error> check_texts(const Request& request) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"version", &request.version},
      {"build label", &request.build},
      {"game", &request.game},
      {"date", &request.date},
  };
  for (const auto& [what, text] : texts) {
    if (!vn_sys::is_valid_utf8(*text)) {
      return std::unexpected(Error("the " + std::string(what) + " is not valid UTF-8"));
    }
  }
  return {};
}

// An output folder inside the build would publish itself with the build.
std::expected<void, Error> check_folders(const fs::path& build_folder,
                                         const fs::path& output_folder) {
  const auto build = vn_sys::full_path(build_folder);
  if (!build) return std::unexpected(sys_error("could not find", build_folder, build.error()));
  const auto output = vn_sys::full_path(output_folder);
  if (!output) return std::unexpected(sys_error("could not find", output_folder, output.error()));
  const fs::path inside = output->lexically_relative(*build);
  if (!inside.empty() && *inside.begin() != "..") {
    return std::unexpected(Error("the output folder " + shown(*output) +
                                 " is inside the build folder " + shown(*build)));
  }
  return {};
}

class ObjectWriter {
 public:
  ObjectWriter(const fs::path& output_folder, std::chrono::milliseconds rename_budget)
      : output_folder_(output_folder), rename_budget_(rename_budget) {}

  // The object of a file with this content: kept when one is there and
  // whole, else packed anew. Gives its size.
  std::expected<std::uint64_t, Error> put(const BuildFile& file, const vn_update::FileHash& hash) {
    if (const auto known = packed_.find(hash.sha256); known != packed_.end()) return known->second;
    const fs::path object = object_path(output_folder_, hash.sha256);
    bool there = false;
    if (const auto info = vn_sys::file_info(object);
        info && info->kind == vn_sys::EntryKind::File) {
      auto whole = packed_size_if_whole(object, hash.size, hash.sha256);
      if (!whole) return std::unexpected(std::move(whole.error()));
      if (*whole) return remember(hash.sha256, **whole);
      there = true;
    }

    TempFile temp(temp_name(object));
    auto packed = pack_file(file.source, temp.path());
    if (!packed) return std::unexpected(std::move(packed.error()));
    if (packed->source.size != hash.size || packed->source.sha256 != hash.sha256) {
      return std::unexpected(Error(shown(file.source) +
                                   " changed while it was published: publish again once the "
                                   "build stays as it is"));
    }
    if (auto renamed = rename_into_place(temp, object, rename_budget_); !renamed) {
      return std::unexpected(std::move(renamed.error()));
    }
    ++packed_now_;
    if (there) ++repacked_;
    return remember(hash.sha256, packed->packed);
  }

  [[nodiscard]] std::size_t objects() const { return packed_.size(); }
  [[nodiscard]] std::size_t packed_now() const { return packed_now_; }
  [[nodiscard]] std::size_t repacked() const { return repacked_; }

 private:
  std::uint64_t remember(const std::string& sha256, std::uint64_t size) {
    packed_.emplace(sha256, size);
    return size;
  }

  fs::path output_folder_;
  std::chrono::milliseconds rename_budget_;
  std::map<std::string, std::uint64_t> packed_;  // by SHA-256
  std::size_t packed_now_ = 0;
  std::size_t repacked_ = 0;
};

}  // namespace

fs::path manifest_path(const fs::path& output_folder) {
  return output_folder / "game" / "manifest.json";
}

fs::path signature_path(const fs::path& output_folder) {
  return output_folder / fs::path(std::string(vn_update::k_signature_path));
}

fs::path objects_folder(const fs::path& output_folder) {
  return output_folder / "game" / "objects";
}

fs::path object_path(const fs::path& output_folder, const std::string& sha256) {
  return objects_folder(output_folder) / (sha256 + ".bin");
}

std::expected<Published, Error> publish_build(const Request& request) {
  if (auto texts = check_texts(request); !texts) return std::unexpected(std::move(texts.error()));
  if (auto folders = check_folders(request.build_folder, request.output_folder); !folders) {
    return std::unexpected(std::move(folders.error()));
  }
  auto files = list_build(request.build_folder);
  if (!files) return std::unexpected(std::move(files.error()));

  std::optional<LauncherFile> launcher;
  if (request.launcher) {
    auto read = read_launcher(*request.launcher);
    if (!read) return std::unexpected(std::move(read.error()));
    launcher = std::move(*read);
  }
  std::optional<vn_update::SigningKey> signing_key;
  if (request.signing_key) {
    const auto text = vn_sys::read_file(*request.signing_key);
    if (!text) return std::unexpected(sys_error("could not read", *request.signing_key, text.error()));
    auto key = vn_update::read_private_key(*text);
    if (!key) return std::unexpected(Error(shown(*request.signing_key) + ": " + key.error()));
    signing_key = std::move(*key);
  }

  Manifest manifest;
  manifest.version = request.version;
  manifest.build = request.build;
  manifest.number = request.number;
  manifest.date = request.date;
  manifest.campaign = request.campaign;
  manifest.game = request.game;
  if (launcher) manifest.launcher = launcher->entry;

  // Everything but the digests and packed sizes is known from the listing:
  // check it all before a single file is read, with stand-ins that every
  // rule accepts.
  for (const BuildFile& file : *files) {
    manifest.files.push_back(FileEntry{file.path, file.bytes, std::string(64, '0'), 1});
  }
  if (auto checked = check_as_the_launcher_does(manifest); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  if (auto made = vn_sys::create_folders(objects_folder(request.output_folder)); !made) {
    return std::unexpected(
        sys_error("could not create", objects_folder(request.output_folder), made.error()));
  }
  ObjectWriter objects(request.output_folder, request.rename_budget);
  for (std::size_t i = 0; i < files->size(); ++i) {
    const BuildFile& file = (*files)[i];
    auto hash = vn_update::hash_file(file.source);
    if (!hash) return std::unexpected(sys_error("could not read", file.source, hash.error()));
    auto packed = objects.put(file, *hash);
    if (!packed) return std::unexpected(std::move(packed.error()));
    manifest.files[i] = FileEntry{file.path, hash->size, hash->sha256, *packed};
  }

  // Once more with the real numbers (a file may have grown since it was
  // listed, and the manifest may have become too long); then the launcher
  // and, last, the manifest that names it all.
  if (auto checked = check_as_the_launcher_does(manifest); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (launcher) {
    if (auto written = write_into_place(request.output_folder / request.launcher->filename(),
                                        launcher->content, request.rename_budget);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  const std::string manifest_text = vn_update::write_manifest(manifest);
  if (signing_key) {
    const auto signature = vn_update::sign_manifest(*signing_key, manifest_text);
    if (!signature) return std::unexpected(Error(signature.error()).context("could not sign the manifest"));
    if (auto placed = place_signed_manifest(request.output_folder, manifest_text, *signature,
                                            request.rename_budget);
        !placed) {
      return std::unexpected(std::move(placed.error()));
    }
  } else if (auto written = write_into_place(manifest_path(request.output_folder), manifest_text,
                                             request.rename_budget);
             !written) {
    return std::unexpected(std::move(written.error()));
  }
  return Published{std::move(manifest), objects.objects(), objects.packed_now(),
                   objects.repacked()};
}

}  // namespace publish
