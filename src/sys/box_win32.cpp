#include "sys/box.h"

#include <windows.h>

#include "sys/os_string.h"
#include "sys/plate_class_win32.h"

namespace vn_sys {
namespace {

struct KindStyle {
  DWORD style;
  int true_answer;
};

KindStyle style_of(BoxKind kind) {
  constexpr DWORD k_base = MB_SETFOREGROUND | MB_USERICON;
  switch (kind) {
    case BoxKind::RetryCancel: return {k_base | MB_RETRYCANCEL, IDRETRY};
    case BoxKind::YesNo: return {k_base | MB_YESNO, IDYES};
    case BoxKind::Ok: break;
  }
  return {k_base | MB_OK, IDOK};
}

// The plate of this process, if it has one. A box it owns opens in front
// of it while the plate still has the foreground, and stays in front when
// the plate hides for the box; an unowned box may open behind other
// windows once the plate is gone.
HWND own_plate() {
  for (HWND window = FindWindowExW(nullptr, nullptr, k_plate_class_name, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, k_plate_class_name, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

}  // namespace

bool show_box(std::string_view text, bool warning_sound, BoxKind kind) {
  const std::wstring wide_text = from_utf8(text);
  const KindStyle ks = style_of(kind);
  if (warning_sound) MessageBeep(MB_ICONWARNING);
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.hwndOwner = own_plate();
  params.hInstance = GetModuleHandleW(nullptr);
  params.lpszText = wide_text.c_str();
  params.lpszCaption = L"Varnel";
  params.dwStyle = ks.style;
  params.lpszIcon = MAKEINTRESOURCEW(1);
  params.dwContextHelpId = 0;
  params.lpfnMsgBoxCallback = nullptr;
  params.dwLanguageId = 0;
  return MessageBoxIndirectW(&params) == ks.true_answer;
}

}  // namespace vn_sys
