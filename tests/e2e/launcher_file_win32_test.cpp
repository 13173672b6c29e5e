// The Windows launcher's resources and subsystem, read the way Explorer and
// the loader read them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_file.h"

namespace {

std::wstring launcher_path_wide() { return std::wstring(g_launcher_path.begin(), g_launcher_path.end()); }

// Varnel.exe is a GUI program (no console window from a shortcut); its twin
// Varnel.com a console program, which cmd and PowerShell wait for.
TEST(LauncherFile, IsGuiOrConsoleSubsystemExecutable) {
  const std::string bytes = read_launcher_file();
  ASSERT_GT(bytes.size(), 0x200u);
  ASSERT_EQ(bytes.substr(0, 2), "MZ");
  std::uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  ASSERT_EQ(bytes.substr(pe, 4), std::string("PE\0\0", 4));
  const std::size_t optional_header = pe + 4 + 20;
  std::uint16_t magic = 0, subsystem = 0;
  std::memcpy(&magic, bytes.data() + optional_header, 2);
  std::memcpy(&subsystem, bytes.data() + optional_header + 68, 2);
  EXPECT_EQ(magic, 0x20B);  // 64-bit
  EXPECT_EQ(subsystem, g_console_twin ? IMAGE_SUBSYSTEM_WINDOWS_CUI : IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The shipped program is stripped: no symbol table and no debugging
// sections, and it stays small enough to download in a moment: at most
// 1.6 MiB. About 0.36 MB of today's 1.52 MiB is the static standard
// library's locale machinery, which its file-system paths bring in whatever
// the launcher calls; lld's link keeps the rest of that library to what is
// used. Chunk lists and pages took it past 1.5 MiB.
TEST(LauncherFile, IsStrippedAndSmall) {
  const std::string bytes = read_launcher_file();
  EXPECT_LE(bytes.size(), 1638u * 1024u);
  ASSERT_GT(bytes.size(), 0x200u);
  std::uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  std::uint32_t symbols = 0;
  std::memcpy(&symbols, bytes.data() + pe + 4 + 12, 4);  // PointerToSymbolTable
  EXPECT_EQ(symbols, 0u);
  EXPECT_EQ(bytes.find(".debug_"), std::string::npos);
}

struct Module {
  HMODULE handle = LoadLibraryExW(launcher_path_wide().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

std::string resource(HMODULE module, LPCWSTR type, int id) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!found) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(LauncherFile, HasIconGroupFrom16To256PixelsIn32Bits) {
  Module module;
  ASSERT_NE(module.handle, nullptr);
  const std::string group = resource(module.handle, RT_GROUP_ICON, 1);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    EXPECT_EQ(entry.bit_count, 32);
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
  }
  EXPECT_EQ(sizes.front(), 16);
  EXPECT_EQ(sizes.back(), 256);
}

TEST(LauncherFile, ManifestAsksNoElevationAndPerMonitorDpi) {
  Module module;
  ASSERT_NE(module.handle, nullptr);
  const std::string manifest = resource(module.handle, MAKEINTRESOURCEW(24), 1);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor<"), std::string::npos);
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) return {};
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(LauncherFile, VersionBlockNamesVarnel) {
  const std::wstring path = launcher_path_wide();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(14, 252));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 14));
  EXPECT_EQ(version_string(block, L"ProductName"), L"Varnel");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"1.0.14");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"1.0.252.14");
  EXPECT_EQ(version_string(block, L"OriginalFilename"), g_console_twin ? L"Varnel.com" : L"Varnel.exe");
}

}  // namespace
