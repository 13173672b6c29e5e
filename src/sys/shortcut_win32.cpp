#include "sys/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <knownfolders.h>

#include <array>

#include "sys/file.h"
#include "sys/handle.h"
#include "sys/os_string.h"

namespace vn_sys {
namespace {

namespace fs = std::filesystem;

// A COM interface pointer, released when it goes.
template <class Interface>
struct ComTraits {
  using Value = Interface*;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept { return value != nullptr; }
  static void close(Value value) noexcept { value->Release(); }
};
template <class Interface>
using ComPtr = UniqueAny<ComTraits<Interface>>;

// COM on the calling thread while it lives, as a single-threaded apartment.
// Each link call starts and ends its own, so no COM state outlives it. When
// the thread already has COM of the other kind the start fails; the link
// object is tried all the same, and only a start that succeeded (S_OK or
// S_FALSE) is undone.
class ComApartment {
 public:
  ComApartment() : started_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(started_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT started_;
};

std::unexpected<std::string> failed(std::string_view operation, HRESULT result) {
  return std::unexpected(shell_call_error(operation, static_cast<std::uint32_t>(result)));
}

std::expected<void, std::string> check(HRESULT result, std::string_view operation) {
  if (FAILED(result)) return failed(operation, result);
  return {};
}

// The shell's link object and its file side. The file side goes first.
struct ShellLink {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
};

std::expected<ShellLink, std::string> new_shell_link() {
  ShellLink made;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(made.link.put()));
  if (FAILED(result)) return failed("CoCreateInstance(ShellLink)", result);
  result = made.link.get()->QueryInterface(IID_IPersistFile,
                                           reinterpret_cast<void**>(made.file.put()));
  if (FAILED(result)) return failed("QueryInterface(IPersistFile)", result);
  return made;
}

// One text of a link, read through `get(buffer, size)` into 1024 units and
// cut at the first zero.
template <class Get>
std::expected<std::wstring, std::string> link_text(std::string_view operation, Get&& get) {
  std::array<wchar_t, 1024> buffer{};
  const HRESULT result = get(buffer.data(), static_cast<int>(buffer.size()));
  if (FAILED(result)) return failed(operation, result);
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

std::expected<fs::path, std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::expected<fs::path, std::string> folder;
  if (FAILED(result) || path == nullptr) {
    folder = failed("SHGetKnownFolderPath", result);
  } else {
    folder = fs::path(path);
  }
  // The shell may hand over memory even when the call fails.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::expected<ShortcutFolders, std::string> shortcut_folders() {
  auto programs = known_folder(FOLDERID_Programs);
  if (!programs) return std::unexpected(programs.error());
  auto desktop = known_folder(FOLDERID_Desktop);
  if (!desktop) return std::unexpected(desktop.error());
  return ShortcutFolders{std::move(*programs), std::move(*desktop)};
}

std::expected<void, std::string> make_shortcut(const fs::path& link_path,
                                               const ShortcutDescription& what) {
  const ComApartment com;
  auto shell_link = new_shell_link();
  if (!shell_link) return std::unexpected(shell_link.error());
  IShellLinkW* link = shell_link->link.get();
  if (auto set = check(link->SetPath(what.target.c_str()), "SetPath"); !set) return set;
  if (auto set = check(link->SetWorkingDirectory(what.working_folder.c_str()), "SetWorkingDirectory");
      !set) {
    return set;
  }
  if (auto set = check(link->SetIconLocation(what.icon.c_str(), 0), "SetIconLocation"); !set) {
    return set;
  }
  const std::wstring description = from_utf8(what.description);
  if (auto set = check(link->SetDescription(description.c_str()), "SetDescription"); !set) {
    return set;
  }
  return check(shell_link->file.get()->Save(link_path.c_str(), TRUE), "IPersistFile::Save");
}

std::expected<ShortcutDescription, std::string> read_shortcut(const fs::path& link_path) {
  const auto info = file_info(link_path);
  if (!info || info->kind != EntryKind::File) {
    return std::unexpected(path_text(link_path) + " is not there");
  }
  const ComApartment com;
  auto shell_link = new_shell_link();
  if (!shell_link) return std::unexpected(shell_link.error());
  if (auto loaded = check(shell_link->file.get()->Load(link_path.c_str(), STGM_READ),
                          "IPersistFile::Load");
      !loaded) {
    return std::unexpected(loaded.error());
  }
  IShellLinkW* link = shell_link->link.get();
  const auto target = link_text("GetPath", [&](wchar_t* buffer, int size) {
    return link->GetPath(buffer, size, nullptr, SLGP_RAWPATH);
  });
  if (!target) return std::unexpected(target.error());
  const auto working_folder = link_text("GetWorkingDirectory", [&](wchar_t* buffer, int size) {
    return link->GetWorkingDirectory(buffer, size);
  });
  if (!working_folder) return std::unexpected(working_folder.error());
  const auto icon = link_text("GetIconLocation", [&](wchar_t* buffer, int size) {
    int index = 0;  // always 0 in our links
    return link->GetIconLocation(buffer, size, &index);
  });
  if (!icon) return std::unexpected(icon.error());
  const auto description = link_text("GetDescription", [&](wchar_t* buffer, int size) {
    return link->GetDescription(buffer, size);
  });
  if (!description) return std::unexpected(description.error());
  return ShortcutDescription{fs::path(*target), fs::path(*working_folder), fs::path(*icon),
                             to_utf8_lossy(*description)};
}

}  // namespace vn_sys
