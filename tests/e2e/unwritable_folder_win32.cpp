#include <windows.h>

#include "sys/os_string.h"
#include "unwritable_folder.h"

namespace vn_e2e {
namespace {

// Wine's own call from a Windows path to the Unix one; absent on Windows.
using UnixFileName = char* (*)(const wchar_t*);

UnixFileName wine_unix_file_name() {
  return reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

}  // namespace

// Wine starts a Unix program named by its Z: path, but hands back no
// process to wait for.
void run_unix_program(const std::vector<std::string>& argv) {
  std::wstring program = L"Z:" + vn_sys::from_utf8(argv.at(0));
  for (auto& c : program) {
    if (c == L'/') c = L'\\';
  }
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += L'"' + vn_sys::from_utf8(arg) + L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &started)) {
    if (started.hThread != nullptr) CloseHandle(started.hThread);
    if (started.hProcess != nullptr) {
      WaitForSingleObject(started.hProcess, INFINITE);
      CloseHandle(started.hProcess);
    }
  }
}

std::string unix_path_of(const std::filesystem::path& folder) {
  const UnixFileName unix_file_name = wine_unix_file_name();
  if (unix_file_name == nullptr) return {};
  char* unix_path = unix_file_name(folder.c_str());
  if (unix_path == nullptr) return {};
  std::string out = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

}  // namespace vn_e2e
