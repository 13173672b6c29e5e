/*
 * Gives a windowed program working text output. `prepare_console` keeps handles the process was
 * given, or else borrows the parent's console and records that in two globals; `release_console`
 * undoes exactly this. The write functions look up the standard handle on each call, so they
 * follow both changes.
 */
#include "sys/console.h"

#include <windows.h>

#include "sys/os_string.h"

namespace vn_sys {
namespace {

bool is_valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool g_attached = false;
HANDLE g_console_out = nullptr;  // opened after attaching; ours to close

// The console mode query tells the two cases apart: it fails for a file or pipe, which then gets
// the UTF-8 bytes unchanged.
void write_to(DWORD which, std::string_view utf8) {
  const HANDLE h = GetStdHandle(which);
  if (!is_valid(h)) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16; bytes would be read in its code page.
    const std::wstring wide = from_utf8(utf8);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    // One call may take only part of the text: if 4 of 10 bytes go out, the loop continues with 6.
    // Stopping at 0 written prevents an endless loop.
    if (!WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    utf8.remove_prefix(written);
  }
}

}  // namespace

bool prepare_console() {
  // One usable handle is enough to skip attaching, so redirected output stays where the caller
  // sent it.
  if (is_valid(GetStdHandle(STD_OUTPUT_HANDLE)) || is_valid(GetStdHandle(STD_ERROR_HANDLE))) {
    return true;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  g_attached = true;
  // A GUI program that attaches late has no standard handles yet.
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  if (is_valid(out)) {
    g_console_out = out;
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, out);
  }
  return true;
}

void release_console() {
  if (!g_attached) return;
  if (g_console_out != nullptr) {
    // Cleared before the handle is closed, so a later write finds no handle and returns.
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    CloseHandle(g_console_out);
    g_console_out = nullptr;
  }
  FreeConsole();
  g_attached = false;
}

bool has_console_window() { return GetConsoleWindow() != nullptr; }

bool desktop_is_visible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool stderr_is_terminal() {
  // A console handle has a console mode; a file or a pipe has none.
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void write_stdout(std::string_view utf8) { write_to(STD_OUTPUT_HANDLE, utf8); }
void write_stderr(std::string_view utf8) { write_to(STD_ERROR_HANDLE, utf8); }

}  // namespace vn_sys
