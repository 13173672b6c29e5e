/*
 * Shows a small popup window with one button and runs its message loop until the window is
 * destroyed. The client decides what is seen: each timer tick or wake message asks it for a look,
 * which is applied to window and button, and painting and cancel requests are passed on to it. The
 * window procedure finds its data through a thread-local pointer, set once window and button exist
 * and cleared after the loop. Waking merely posts a message, so the update it causes runs on the
 * window's own thread.
 */
#include "sys/plate_window.h"

#include <windows.h>

#include <algorithm>

#include "sys/canvas_gdi_win32.h"
#include "sys/plate_class_win32.h"
#include "sys/session_end_win32.h"

namespace vn_sys {
namespace {

constexpr const wchar_t* k_class_name = k_plate_class_name;
constexpr UINT_PTR k_timer_id = 1;
constexpr UINT k_timer_ms = 50;
constexpr UINT k_wake = WM_APP + 1;
constexpr int k_button_id = 1;
constexpr UINT k_dpi_changed = 0x02E0;  // WM_DPICHANGED
// WS_CLIPCHILDREN keeps the plate's repaints off the button. WS_VISIBLE is absent, so the window
// starts hidden, in step with the initial false of WindowState::visible.
constexpr DWORD k_style = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD k_button_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
constexpr UINT k_move = SWP_NOZORDER | SWP_NOACTIVATE;
static_assert(k_style == 0x82000000 && k_button_style == 0x5001000B && k_wake == 0x8001);

// What the window procedure works with; it lives on the window's thread
// from the window's creation to the end of its message loop.
struct WindowState {
  PlateWindowClient& client;
  SessionEndClient& session;
  HWND button = nullptr;
  bool visible = false;
};
thread_local WindowState* t_state = nullptr;

// A memory context with a bitmap like `like`'s, drawn by `draw` and copied
// to `target` at (x, y).
void paint_off_screen(HDC like, HDC target, int x, int y, int width, int height,
                      const std::function<bool(Canvas&)>& draw) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  HDC memory = CreateCompatibleDC(like);
  if (memory == nullptr) return;
  // Made from `like`, not `memory`: a new memory context holds a monochrome bitmap, and one
  // compatible with it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(like, width, height);
  if (bitmap != nullptr) {
    HGDIOBJ before = SelectObject(memory, bitmap);
    bool drawn = false;
    draw_on_dc(memory, [&](Canvas& canvas) { drawn = draw(canvas); });
    // When `draw` reports false, or never runs, the target keeps its old pixels.
    if (drawn) BitBlt(target, x, y, width, height, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while a context has it selected, so the old one goes back first.
    SelectObject(memory, before);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
}

float scale_of(HWND window) {
  // Looked up at run time: older systems lack it, and then the scale is 1.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get_dpi != nullptr ? get_dpi(window) : 0;
  // 96 dots per inch is scale 1, so 120 gives 1.25; a failed query (0) also counts as 1.
  return dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f;
}

void move_button(HWND button, const Rect& rect) {
  SetWindowPos(button, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, k_move);
}

// Applies the client's current look. On destroy, DestroyWindow runs WM_DESTROY before it returns
// and takes the button along, so neither handle may be used afterwards.
void update(HWND window, WindowState& state) {
  const WindowLook look = state.client.update();
  if (look.destroy) {
    DestroyWindow(window);
    return;
  }
  ShowWindow(state.button, look.button_shown ? SW_SHOW : SW_HIDE);
  EnableWindow(state.button, look.button_enabled ? TRUE : FALSE);
  // Every update repaints, so that the pulse moves.
  InvalidateRect(window, nullptr, FALSE);
  // Only a change reaches ShowWindow: SW_SHOW also activates the window, and repeating it on every
  // tick would keep pulling the focus here.
  if (look.visible != state.visible) {
    ShowWindow(window, look.visible ? SW_SHOW : SW_HIDE);
    state.visible = look.visible;
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowState* state = t_state;
  // These messages are handled without needing the state, since some arrive while CreateWindowExW
  // is still running and t_state is null.
  switch (message) {
    case WM_DESTROY:
      KillTimer(window, k_timer_id);
      end_session_hold_over(window);
      PostQuitMessage(0);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    // Because the body reports itself as caption, a double click on it arrives here; the default
    // handling could maximize the plate.
    case WM_NCLBUTTONDBLCLK:
      return 0;
    case WM_NCHITTEST: {
      // The plate is dragged by any point of its body.
      const LRESULT hit = DefWindowProcW(window, message, wparam, lparam);
      return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case k_dpi_changed: {
      const float scale = static_cast<float>(LOWORD(wparam)) / 96.0f;
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      if (state != nullptr) {
        const WindowGeometry geometry = state->client.geometry(scale);
        // The position comes from the system's suggestion but the size from the client, so that
        // window and button follow the same geometry. At 144 dots per inch the scale is 1.5.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, geometry.width, geometry.height, k_move);
        move_button(state->button, geometry.button);
      } else {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, k_move);
      }
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    default:
      break;
  }
  if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (LRESULT result = 0; answer_session_end(window, message, wparam, lparam, state->session, result)) return result;

  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      const int width = client.right - client.left;
      const int height = client.bottom - client.top;
      paint_off_screen(dc, dc, 0, 0, width, height,
                       [&](Canvas& canvas) { return state->client.paint(canvas, std::max(width, 1), std::max(height, 1)); });
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      // A request like the button: the plate stays until the work is over.
      state->client.cancel_pressed();
      // Passing WM_CLOSE on to DefWindowProcW would destroy the window at once.
      return 0;
    case WM_COMMAND:
      // The high word holds the notification code, and BN_CLICKED is 0, so comparing the whole
      // value accepts clicks and no other notification.
      if (wparam == k_button_id) {
        state->client.cancel_pressed();
        update(window, *state);
        return 0;
      }
      break;
    case WM_TIMER:
    case k_wake:
      update(window, *state);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (wparam != k_button_id || item == nullptr) break;
      const int width = item->rcItem.right - item->rcItem.left;
      const int height = item->rcItem.bottom - item->rcItem.top;
      paint_off_screen(item->hDC, item->hDC, item->rcItem.left, item->rcItem.top, width, height,
                       [&](Canvas& canvas) {
                         // The button is drawn from (0, 0) in its own bitmap; the copy then moves
                         // it to rcItem's corner.
                         state->client.paint_button(canvas, Rect{0, 0, std::max(width, 1), std::max(height, 1)},
                                                    (item->itemState & ODS_SELECTED) != 0,
                                                    (item->itemState & ODS_DISABLED) != 0);
                         return true;
                       });
      return TRUE;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

PlateWindowEnd run_plate_window(PlateWindowClient& client, SessionEndClient& session) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = k_class_name;
  // Registering twice in one process fails harmlessly; creation tells.
  (void)RegisterClassExW(&window_class);

  const int screen_width = GetSystemMetrics(SM_CXSCREEN);
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  // The scale can be asked only of an existing window, so it is created at a provisional size,
  // then resized and centred again from the client's geometry.
  HWND window = CreateWindowExW(0, k_class_name, L"Varnel", k_style, (screen_width - 480) / 2,
                                (screen_height - 156) / 2, 480, 156, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return PlateWindowEnd::NotMade;

  const WindowGeometry geometry = client.geometry(scale_of(window));
  SetWindowPos(window, nullptr, (screen_width - geometry.width) / 2, (screen_height - geometry.height) / 2,
               geometry.width, geometry.height, k_move);
  const Rect& b = geometry.button;
  HWND button = CreateWindowExW(0, L"BUTTON", L"Cancel", k_button_style, b.left, b.top, b.right - b.left,
                                b.bottom - b.top, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(k_button_id)),
                                instance, nullptr);

  WindowState state{client, session, button};
  t_state = &state;
  client.window_changed(reinterpret_cast<std::uintptr_t>(window));
  SetTimer(window, k_timer_id, k_timer_ms, nullptr);
  // The first look is applied without waiting for a tick. If it already asks for destruction, the
  // quit message is queued and the loop below ends.
  update(window, state);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Key messages go to the window with the focus, which may be the button, so Escape is caught
    // here before dispatch. Its effect shows at the next update.
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
      client.cancel_pressed();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  client.window_changed(0);
  t_state = nullptr;
  return PlateWindowEnd::Destroyed;
}

void wake_plate_window(std::uintptr_t window) {
  PostMessageW(reinterpret_cast<HWND>(window), k_wake, 0, 0);
}

}  // namespace vn_sys
