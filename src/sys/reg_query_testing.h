// For Windows tests: a registry key as Windows' own reg.exe lists it, to
// check what our registry functions wrote against a reader that is not ours.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/process.h"

namespace vn_sys::testing {

// A value as `reg query` shows it: "REG_SZ" and the text, "REG_DWORD" and
// "0x..." in lower-case hexadecimal.
struct RegShown {
  std::string type;
  std::string data;
  bool operator==(const RegShown&) const = default;
};

// The values of HKCU\{key_path} by name, as `reg query` prints them, or
// nothing when reg fails (a missing key). Its output goes through a file in
// `scratch` (cmd.exe's redirection: our processes hand output only to the
// console or the null device).
inline std::optional<std::map<std::string, RegShown>> reg_query(std::string_view key_path,
                                                               const fs::path& scratch) {
  const fs::path system = fs::path(*env_var("SystemRoot")) / "system32";
  const fs::path listing = scratch / "reg-query.txt";
  Command command;
  command.program = system / "cmd.exe";
  command.arg("/c")
      .os_arg((system / "reg.exe").native())
      .arg("query")
      .arg("HKCU\\" + std::string(key_path))
      .arg(">")
      .os_arg(listing.native());
  command.no_window = true;
  auto process = Process::start(command);
  EXPECT_TRUE(process) << process.error().text();
  if (!process) return std::nullopt;
  const auto code = process->wait(std::chrono::seconds(30));
  EXPECT_TRUE(code && *code) << "reg.exe did not end";
  if (!code || !*code || **code != 0) return std::nullopt;
  const auto text = read_file(listing);
  EXPECT_TRUE(text) << text.error().text();
  if (!text) return std::nullopt;
  // Value lines read "    {name}    {type}    {data}"; the key's own line
  // and empty lines have no indent.
  std::map<std::string, RegShown> values;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("    ")) continue;
    const std::size_t name_end = line.find("    ", 4);
    const std::size_t type_end = line.find("    ", name_end + 4);
    if (name_end == std::string::npos || type_end == std::string::npos) {
      ADD_FAILURE() << "reg query line: " << line;
      continue;
    }
    values[line.substr(4, name_end - 4)] =
        RegShown{line.substr(name_end + 4, type_end - name_end - 4), line.substr(type_end + 4)};
  }
  return values;
}

}  // namespace vn_sys::testing
