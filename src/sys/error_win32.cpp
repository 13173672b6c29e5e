/*
 * Turns Windows error codes into a SysError with readable text, and sorts codes into the few kinds
 * that callers ask about. `last` passes the thread's error to `from_code`, which tries the
 * system's message first, then the Winsock table, then a fixed phrase. The classifying methods
 * look only at the code, so they do not depend on the language of the text.
 */
#include "sys/error.h"

#include <windows.h>

#include "sys/os_string.h"

namespace vn_sys {
namespace {

// Wine's FormatMessageW has no text for most Winsock codes: these names stand
// in for the ones a connection meets.
const char* winsock_text(std::uint32_t code) {
  // The results are string literals, so the pointer stays valid and nobody frees it. Null tells
  // `from_code` to use its last resort.
  switch (code) {
    case WSAEINTR: return "the call was interrupted (WSAEINTR)";
    case WSAEACCES: return "access to the socket was denied (WSAEACCES)";
    case WSAEINVAL: return "an invalid argument was given (WSAEINVAL)";
    case WSAEMFILE: return "too many sockets are open (WSAEMFILE)";
    case WSAEWOULDBLOCK: return "the operation would block (WSAEWOULDBLOCK)";
    case WSAEINPROGRESS: return "an operation is in progress (WSAEINPROGRESS)";
    case WSAEAFNOSUPPORT: return "the address family is not supported (WSAEAFNOSUPPORT)";
    case WSAEADDRINUSE: return "the address is in use (WSAEADDRINUSE)";
    case WSAEADDRNOTAVAIL: return "the address is not available (WSAEADDRNOTAVAIL)";
    case WSAENETDOWN: return "the network is down (WSAENETDOWN)";
    case WSAENETUNREACH: return "the network is unreachable (WSAENETUNREACH)";
    case WSAENETRESET: return "the network dropped the connection (WSAENETRESET)";
    case WSAECONNABORTED: return "the connection was aborted (WSAECONNABORTED)";
    case WSAECONNRESET: return "the connection was reset by the peer (WSAECONNRESET)";
    case WSAENOBUFS: return "no buffer space is available (WSAENOBUFS)";
    case WSAENOTCONN: return "the socket is not connected (WSAENOTCONN)";
    case WSAESHUTDOWN: return "the socket was shut down (WSAESHUTDOWN)";
    case WSAETIMEDOUT: return "the connection timed out (WSAETIMEDOUT)";
    case WSAECONNREFUSED: return "the connection was refused (WSAECONNREFUSED)";
    case WSAEHOSTDOWN: return "the host is down (WSAEHOSTDOWN)";
    case WSAEHOSTUNREACH: return "the host is unreachable (WSAEHOSTUNREACH)";
    case WSASYSNOTREADY: return "the network subsystem is not ready (WSASYSNOTREADY)";
    case WSANOTINITIALISED: return "Winsock is not started (WSANOTINITIALISED)";
    case WSAHOST_NOT_FOUND: return "no such host is known (WSAHOST_NOT_FOUND)";
    case WSATRY_AGAIN: return "the name server did not answer; try again (WSATRY_AGAIN)";
    case WSANO_RECOVERY: return "the name server failed (WSANO_RECOVERY)";
    case WSANO_DATA: return "the name has no address of the requested kind (WSANO_DATA)";
    case WSATYPE_NOT_FOUND: return "the service type was not found (WSATYPE_NOT_FOUND)";
    default: return nullptr;
  }
}

}  // namespace

SysError SysError::last() { return from_code(GetLastError()); }

SysError SysError::from_code(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a new buffer's address through this argument, hence
  // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, since
  // no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    std::wstring text(buffer, length);
    // System messages end in a line break, which would separate the text from the " (os error 5)"
    // that `text` appends.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.pop_back();
    }
    message = to_utf8_lossy(text);
  } else if (const char* known = winsock_text(code)) {
    message = known;
  } else {
    message = "Unknown error";
  }
  // The text has been copied by now; the buffer came from LocalAlloc and is ours to free.
  if (buffer != nullptr) LocalFree(buffer);
  return SysError(code, std::move(message));
}

bool SysError::is_not_found() const {
  // The first code means the last part of the path is missing, the second a folder on the way to
  // it.
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}

bool SysError::is_access_trouble() const {
  return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_SHARING_VIOLATION ||
         code_ == ERROR_LOCK_VIOLATION;
}

// The code with which cancelled I/O ends.
bool SysError::is_interrupted() const { return code_ == ERROR_OPERATION_ABORTED; }

bool SysError::is_already_exists() const {
  // Creating a file reports the first code, creating a folder the second.
  return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS;
}

}  // namespace vn_sys
