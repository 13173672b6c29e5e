// Drives the launcher's windows as a person would, for tests under Wine:
// finds the plate (by its class) or a message box (by the dialog class) of
// one process, says what it shows as one JSON line, and presses what a
// person would press.
//
//   window_driver plate PID [WAIT_MS]   the plate; with WAIT_MS, waits until it is visible
//   window_driver box PID [WAIT_MS]     a message box; with WAIT_MS, waits until there is one
//   window_driver cancel PID            clicks the plate's Cancel button
//   window_driver escape PID            presses Escape on the plate
//   window_driver close PID             closes the plate (as Alt+F4 does)
//   window_driver press PID CAPTION     presses the box's button with this caption ("Retry", "No", ...)
//   window_driver end-session PID [WAIT_MS]
//                                       ends the session for the process as a log-off does: asks
//                                       its plate, or its hidden window in quiet mode, whether the
//                                       session may end, then says that it ends; prints
//                                       {"found": true, "window": "plate"|"hidden", "answer": 0|1}
//   window_driver run PROGRAM ARGS...   starts a program without standard handles, as a
//                                       shortcut does; prints {"pid": N} at once and
//                                       {"exit": CODE} when it has ended
//
// Prints {"found": false} when there is no such window; exit 0 when the
// command was carried out, 1 when the window was not there, 2 on bad usage.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

bool is_button(HWND window) { return lstrcmpiW(class_of(window).c_str(), L"Button") == 0; }

constexpr wchar_t k_plate[] = L"VarnelLauncherPlate";
constexpr wchar_t k_box[] = L"#32770";
constexpr wchar_t k_hidden[] = L"VarnelSessionEnd";

struct Search {
  DWORD pid;
  const wchar_t* class_name;
  HWND found = nullptr;
};

// A box counts once it is on the screen with its buttons: the system makes
// other dialogs of that class too, and a box gets its controls after the
// window itself.
bool is_usable(HWND window, const wchar_t* class_name) {
  if (class_of(window) != class_name) return false;
  if (class_name != k_box) return true;
  if (!IsWindowVisible(window)) return false;
  for (HWND child : children_of(window)) {
    if (is_button(child)) return true;
  }
  return false;
}

HWND find_window(DWORD pid, const wchar_t* class_name) {
  Search search{pid, class_name};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.pid || !is_usable(window, s.class_name)) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Captions without their accelerator marks: "&Retry" is "Retry".
std::string caption(HWND window) {
  std::string text = utf8(text_of(window));
  std::string out;
  for (const char c : text) {
    if (c != '&') out += c;
  }
  return out;
}

// Looks for the window until it is there (and, for the plate, visible) or
// `wait_ms` has passed.
HWND wait_for(DWORD pid, const wchar_t* class_name, int wait_ms, bool visible) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    HWND window = find_window(pid, class_name);
    if (window != nullptr && (!visible || IsWindowVisible(window))) return window;
    if (std::chrono::steady_clock::now() >= until) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int report_plate(HWND plate) {
  RECT rect{};
  GetWindowRect(plate, &rect);
  HWND button = GetDlgItem(plate, 1);
  std::printf(
      "{\"found\": true, \"visible\": %s, \"left\": %ld, \"top\": %ld, \"width\": %ld, \"height\": %ld, "
      "\"title\": %s, \"screen_width\": %d, \"screen_height\": %d, \"button_visible\": %s, \"button_enabled\": %s}\n",
      IsWindowVisible(plate) ? "true" : "false", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
      json_text(utf8(text_of(plate))).c_str(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
      button != nullptr && IsWindowVisible(button) ? "true" : "false",
      button != nullptr && IsWindowEnabled(button) ? "true" : "false");
  return 0;
}

int report_box(HWND box) {
  std::string text;
  std::string buttons;
  for (HWND child : children_of(box)) {
    if (is_button(child)) {
      buttons += (buttons.empty() ? "" : ", ") + json_text(caption(child));
    } else if (GetDlgCtrlID(child) == 0xFFFF) {  // the box's text
      text = utf8(text_of(child));
    }
  }
  std::printf("{\"found\": true, \"title\": %s, \"text\": %s, \"buttons\": [%s]}\n",
              json_text(utf8(text_of(box))).c_str(), json_text(text).c_str(), buttons.c_str());
  return 0;
}

// The arguments quoted for the C run-time's parser; tests pass plain words.
int run_bare(int argc, char** argv) {
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    std::wstring wide(arg.begin(), arg.end());
    if (!line.empty()) line += L' ';
    line += L'"' + wide + L'"';
  }
  // No standard handles at all, as a shortcut starts a program.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &created)) {
    std::printf("{\"error\": %lu}\n", GetLastError());
    return 1;
  }
  CloseHandle(created.hThread);
  std::printf("{\"pid\": %lu}\n", created.dwProcessId);
  std::fflush(stdout);
  WaitForSingleObject(created.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(created.hProcess, &code);
  CloseHandle(created.hProcess);
  std::printf("{\"exit\": %lu}\n", code);
  return 0;
}

// As Windows does at a log-off: every window is asked first, then told; the
// second message waits for the launcher's last moment.
int end_session(HWND window, const char* which) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
    std::printf("{\"found\": true, \"error\": %lu}\n", GetLastError());
    return 1;
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &ignored);
  std::printf("{\"found\": true, \"window\": \"%s\", \"answer\": %lu}\n", which,
              static_cast<unsigned long>(answer));
  return 0;
}

int not_found() {
  std::printf("{\"found\": false}\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_driver plate|box|cancel|escape|close|press|end-session PID [WAIT_MS|CAPTION]\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "run") return run_bare(argc, argv);
  const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const int wait_ms = argc > 3 && command != "press" ? std::atoi(argv[3]) : 0;

  if (command == "plate") {
    HWND plate = wait_for(pid, k_plate, wait_ms, wait_ms > 0);
    return plate != nullptr ? report_plate(plate) : not_found();
  }
  if (command == "box") {
    HWND box = wait_for(pid, k_box, wait_ms, false);
    return box != nullptr ? report_box(box) : not_found();
  }
  if (command == "end-session") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (HWND plate = find_window(pid, k_plate)) return end_session(plate, "plate");
      if (HWND hidden = find_window(pid, k_hidden)) return end_session(hidden, "hidden");
      if (std::chrono::steady_clock::now() >= until) return not_found();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (command == "cancel" || command == "escape" || command == "close") {
    HWND plate = find_window(pid, k_plate);
    if (plate == nullptr) return not_found();
    if (command == "cancel") {
      HWND button = GetDlgItem(plate, 1);
      if (button == nullptr) return not_found();
      // As a click: a disabled button ignores it.
      DWORD_PTR result = 0;
      SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    } else if (command == "escape") {
      PostMessageW(plate, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      PostMessageW(plate, WM_CLOSE, 0, 0);
    }
    std::printf("{\"found\": true}\n");
    return 0;
  }
  if (command == "press" && argc > 3) {
    HWND box = find_window(pid, k_box);
    if (box == nullptr) return not_found();
    for (HWND child : children_of(box)) {
      if (is_button(child) && caption(child) == argv[3]) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), BN_CLICKED), reinterpret_cast<LPARAM>(child));
        std::printf("{\"found\": true}\n");
        return 0;
      }
    }
    return not_found();
  }
  std::fprintf(stderr, "window_driver: unknown command %s\n", command.c_str());
  return 2;
}
