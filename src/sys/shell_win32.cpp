#include "sys/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "sys/os_string.h"

namespace vn_sys {

bool open_in_browser(std::string_view url) {
  const std::wstring wide = from_utf8(url);
  // Some browsers are reached through COM handlers, which need COM on the
  // calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The launcher ends right after opening the page: the shell must finish
  // handing the address over before this call returns.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ShellExecuteExW(&info);
  if (SUCCEEDED(com)) CoUninitialize();
  return opened != FALSE;
}

}  // namespace vn_sys
