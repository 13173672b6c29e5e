/*
 * Walks a snapshot of the system's processes to collect matching ids, and ends one through a
 * handle opened for that right alone.
 */
#include "running_programs.h"

#include <windows.h>
#include <tlhelp32.h>

namespace vn_e2e {

std::vector<std::uint32_t> processes_running(const std::filesystem::path& program) {
  std::vector<std::uint32_t> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  const std::wstring wanted = program.filename().native();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

bool end_process(std::uint32_t id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return false;
  // The process ends with code 1; TerminateProcess returns without waiting for it to be gone.
  const bool ended = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ended;
}

}  // namespace vn_e2e
