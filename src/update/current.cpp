// The current version: which installed manifest a version folder holds, and
// the three keys of install.json that say which version is current, which
// one is kept to roll back to, and which one still has to prove it starts.
#include "sys/file.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"
#include "update/version_pages.h"

namespace vn_update {
namespace {

std::expected<void, Error> write_state(const fs::path& root, const InstallState& state) {
  if (auto written = write_install_state(root, state); !written) {
    return std::unexpected(std::move(written.error()).context("install.json could not be written"));
  }
  return {};
}

}  // namespace

std::optional<Manifest> installed_manifest(const fs::path& root, std::string_view version) {
  if (!is_version_name(version)) return std::nullopt;
  const auto bytes =
      vn_sys::read_file(version_dir(root, version) / stage_paths::os_name("manifest.json"));
  if (!bytes) return std::nullopt;
  auto manifest = parse_manifest(*bytes);
  if (!manifest || version_name(*manifest) != version) return std::nullopt;
  if (!manifest->pages.empty() && read_folder_pages(version_dir(root, version), *manifest)) return std::nullopt;
  return std::move(*manifest);
}

bool is_whole(const fs::path& root, const Manifest& manifest) {
  const auto installed = installed_manifest(root, version_name(manifest));
  return installed && write_manifest(*installed) == write_manifest(manifest);
}

std::expected<void, Error> make_current(const fs::path& root, const Manifest& manifest) {
  const std::string name = version_name(manifest);
  if (!is_whole(root, manifest)) {
    return std::unexpected(Error(stage_paths::shown(version_dir(root, name)) + " is not whole"));
  }
  InstallState state = read_install_state(root);
  // Making the current version current again keeps the previous one: it is
  // still the one to go back to.
  if (state.current != name) state.previous = state.current;
  state.current = name;
  state.pending_check = name;
  return write_state(root, state);
}

std::expected<void, Error> confirm_start(const fs::path& root) {
  InstallState state = read_install_state(root);
  if (!state.pending_check) return {};
  state.pending_check.reset();
  // Published again and started well: it failed no more.
  if (state.failed_start == state.current) state.failed_start.reset();
  return write_state(root, state);
}

std::expected<std::string, Error> roll_back(const fs::path& root, bool after_failed_start) {
  InstallState state = read_install_state(root);
  if (!state.previous) return std::unexpected(Error("there is no previous version"));
  if (!installed_manifest(root, *state.previous)) {
    return std::unexpected(
        Error("the previous version, " + *state.previous + ", is not whole"));
  }
  std::swap(state.current, state.previous);
  state.pending_check.reset();
  if (after_failed_start) state.failed_start = state.previous;
  if (auto written = write_state(root, state); !written) return std::unexpected(written.error());
  return *state.current;
}

}  // namespace vn_update
