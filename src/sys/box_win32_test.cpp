#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sys/box.h"
#include "sys/plate_class_win32.h"

namespace vn_sys {
namespace {

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// This process's box captioned "Varnel", once it is up.
HWND own_box() {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", L"Varnel"); window != nullptr;
       window = FindWindowExW(nullptr, window, L"#32770", L"Varnel")) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

// A box opened from the flow's thread while the plate shows belongs to the
// plate, so it comes up in front of it and stays there when the plate hides.
TEST(ShowBox, ThePlateOwnsTheBox) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // A stand-in plate of the plate's class; the real plate registers it again.
  (void)UnregisterClassW(k_plate_class_name, instance);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = k_plate_class_name;
  ASSERT_NE(RegisterClassW(&window_class), 0) << GetLastError();
  HWND plate = CreateWindowExW(0, k_plate_class_name, L"Varnel", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, instance, nullptr);
  ASSERT_NE(plate, nullptr) << GetLastError();

  std::atomic<bool> answered{false};
  bool answer = false;
  std::thread flow([&] {
    answer = show_box("Is the plate my owner?", false, BoxKind::YesNo);
    answered = true;
  });
  HWND box = nullptr;
  for (int i = 0; i < 1000 && box == nullptr; ++i) {
    pump_messages();
    box = own_box();
    Sleep(5);
  }
  const HWND owner = box != nullptr ? GetWindow(box, GW_OWNER) : nullptr;
  if (box != nullptr) PostMessageW(box, WM_COMMAND, IDYES, 0);
  for (int i = 0; i < 1000 && !answered; ++i) {
    pump_messages();
    Sleep(5);
  }
  if (answered) {
    flow.join();
  } else {
    flow.detach();  // a box nobody could close; the failures below say so
  }
  DestroyWindow(plate);
  (void)UnregisterClassW(k_plate_class_name, instance);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(owner, plate);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(answer);
}

}  // namespace
}  // namespace vn_sys
