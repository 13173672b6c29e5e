/*
 * Checks the registry functions against the real registry of the current user. Values written
 * through RegistryKey are read back twice, with read_user_value and with reg.exe, so that a
 * mistake shared by our writer and reader would still show. Data our own setters cannot produce is
 * written with RegSetKeyValueW directly. The fixture gives each test process its own key and
 * removes it after every test.
 */
#include "sys/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "sys/env.h"
#include "sys/file_testing.h"
#include "sys/reg_query_testing.h"

namespace vn_sys {
namespace {

using testing::RegShown;

// A key of this test's own under HKCU\Software, removed at the end.
class RegistryWin32 : public ::testing::Test {
 protected:
  // The result is dropped because a test may have removed the key itself, which makes this second
  // removal fail.
  void TearDown() override { (void)remove_user_key(base_); }

  // The process id keeps test processes running at the same time apart. base_ has to be declared
  // before key_, which is built from it.
  const std::string base_ = "Software\\VarnelTest-" + std::to_string(current_process_id());
  const std::string key_ = base_ + "\\Sub";
  const testing::TempFolder scratch_;
};

TEST_F(RegistryWin32, TextsAndNumbersReadBackHereAndThroughReg) {
  auto key = RegistryKey::create_for_user(key_);
  ASSERT_TRUE(key) << key.error().text();
  ASSERT_TRUE(key->set_text("Name", "Varnel Games"));
  // UTF-8 bytes of two and three units per character, each of which becomes a single UTF-16 unit
  // in the registry.
  ASSERT_TRUE(key->set_text("Wide", "Sp\xc3\xa4t \xe2\x82\xac"));
  ASSERT_TRUE(key->set_text("Empty", ""));
  ASSERT_TRUE(key->set_number("One", 1));
  ASSERT_TRUE(key->set_number("Most", 0xffffffffu));
  // A second open of the same key writes over and keeps the rest.
  auto again = RegistryKey::create_for_user(key_);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(again->set_text("Name", "Varnel"));

  const struct {
    const char* name;
    RegistryValue value;
  } cases[] = {
      {"Name", std::string("Varnel")}, {"Wide", std::string("Sp\xc3\xa4t \xe2\x82\xac")},
      {"Empty", std::string()},        {"One", std::uint32_t{1}},
      {"Most", std::uint32_t{0xffffffffu}},
  };
  for (const auto& c : cases) {
    const auto read = read_user_value(key_, c.name);
    ASSERT_TRUE(read) << c.name << ": " << read.error().text();
    // Comparing the variants checks the kind as well as the content: a number read back as text
    // would not be equal.
    EXPECT_EQ(*read, c.value) << c.name;
  }

  const auto shown = testing::reg_query(key_, scratch_.path());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("Name"), (RegShown{"REG_SZ", "Varnel"}));
  EXPECT_EQ(shown->at("One"), (RegShown{"REG_DWORD", "0x1"}));
  EXPECT_EQ(shown->at("Most"), (RegShown{"REG_DWORD", "0xffffffff"}));
  EXPECT_EQ(shown->at("Empty").type, "REG_SZ");
  // Five names were written; the second write to "Name" replaced its value and added none.
  EXPECT_EQ(shown->size(), 5u);
}

TEST_F(RegistryWin32, TextEndsAtItsFirstZeroEvenWithoutOne) {
  // The returned key is closed at once, but the key stays in the registry for the direct writes
  // below.
  ASSERT_TRUE(RegistryKey::create_for_user(key_));
  const std::wstring key = from_utf8(key_);
  // Written by hand: data that reg.exe or another program may leave.
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  const wchar_t inner_zero[] = {L'a', L'b', L'\0', L'c', L'd', L'\0'};
  const unsigned char binary[] = {1, 2, 3};
  // sizeof gives 6 bytes, just the three letters, so the value is stored without a terminating
  // zero.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Unterminated", REG_SZ, unterminated,
                            sizeof unterminated),
            ERROR_SUCCESS);
  // All 12 bytes are stored, including the zero in the middle; reading must stop there and give
  // "ab".
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"InnerZero", REG_SZ, inner_zero,
                            sizeof inner_zero),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Binary", REG_BINARY, binary,
                            sizeof binary),
            ERROR_SUCCESS);
  EXPECT_EQ(read_user_value(key_, "Unterminated"), RegistryValue(std::string("abc")));
  EXPECT_EQ(read_user_value(key_, "InnerZero"), RegistryValue(std::string("ab")));
  const auto binary_read = read_user_value(key_, "Binary");
  ASSERT_FALSE(binary_read);
  // The value exists but has an unsupported type, and callers must be able to tell that from a
  // missing one.
  EXPECT_FALSE(binary_read.error().is_not_found()) << binary_read.error().text();
}

TEST_F(RegistryWin32, RemovingTakesTheWholeTreeAndThenFindsNothing) {
  // Creating the sub-key also creates base_ as its missing parent, so the removal below has a tree
  // to delete.
  ASSERT_TRUE(RegistryKey::create_for_user(key_));
  auto base = RegistryKey::create_for_user(base_);
  ASSERT_TRUE(base);
  ASSERT_TRUE(base->set_text("Value", "x"));
  EXPECT_TRUE(read_user_value(base_, "Missing").error().is_not_found());
  ASSERT_TRUE(remove_user_key(base_));
  EXPECT_TRUE(read_user_value(base_, "Value").error().is_not_found());
  EXPECT_TRUE(read_user_value(key_, "Value").error().is_not_found());
  // reg.exe exits with a code other than 0 for a missing key, which reg_query returns as nothing.
  EXPECT_FALSE(testing::reg_query(base_, scratch_.path()));
  const auto again = remove_user_key(base_);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_not_found()) << again.error().text();
}

}  // namespace
}  // namespace vn_sys
