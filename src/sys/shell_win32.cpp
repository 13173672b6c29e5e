#include "sys/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>

#include "sys/os_string.h"

namespace vn_sys {

bool open_in_browser(std::string_view url) {
  const std::wstring wide = from_utf8(url);
  // Some browsers are reached through COM handlers, which need COM on the
  // calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  // Values up to 32 are error codes, for compatibility with 16-bit Windows.
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

}  // namespace vn_sys
