#include "sys/box.h"

#include <windows.h>

#include "sys/os_string.h"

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

}  // namespace

bool show_box(std::string_view text, bool warning_sound, BoxKind kind) {
  const std::wstring wide_text = from_utf8(text);
  const KindStyle ks = style_of(kind);
  if (warning_sound) MessageBeep(MB_ICONWARNING);
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.hwndOwner = nullptr;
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
