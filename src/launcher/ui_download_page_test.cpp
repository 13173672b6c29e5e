/*
 * Checks which addresses are handed on for opening, through the overload that takes the opening
 * function, so no browser starts. The function passed in stands for the browser and decides
 * whether opening worked.
 */
#include "launcher/ui_download_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn_launcher {
namespace {

TEST(OpenDownloadPage, OpensOnlySafeHttpsAddresses) {
  // The address is a std::string so that the row with a NUL can give its length: 32 characters and
  // the NUL make 33, where a plain literal would end before it. U+0085 and U+3000 are valid UTF-8
  // and refused as control character or white space, while \xff is refused as not being UTF-8.
  const struct {
    std::string address;
    bool opened;
  } cases[] = {
      {"https://download.varnel.example/downloads/", true},
      {"https://download.varnel.example", true},
      {"https://127.0.0.1:8443/a?b=c#d", true},
      {"https://h\u00E9.example/", true},
      {"http://download.varnel.example/", false},
      {"https:///downloads/", false},
      {"https://?x", false},
      {"https://#x", false},
      {"https://", false},
      {"HTTPS://download.varnel.example/", false},
      {"https://download.varnel.example/a b", false},
      {" https://download.varnel.example/", false},
      {"https://download.varnel.example/\"", false},
      {"https://download.varnel.example/\t", false},
      {"https://download.varnel.example/\x7f", false},
      {"https://download.varnel.example/\u0085", false},
      {"https://download.varnel.example/\u3000", false},
      {std::string("https://download.varnel.example/\0", 33), false},
      {"https://download.varnel.example/\xff", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    const bool result = open_download_page(c.address, [&](std::string_view url) {
      opened.emplace_back(url);
      return true;
    });
    EXPECT_EQ(result, c.opened) << c.address;
    // An accepted address arrives once and unchanged; a refused one must not reach the opening
    // function at all.
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{})
        << c.address;
  }
}

// The address itself is acceptable, so the false can only come from the opening function.
TEST(OpenDownloadPage, AFailedOpeningIsFalse) {
  EXPECT_FALSE(open_download_page("https://download.varnel.example/",
                                  [](std::string_view) { return false; }));
}

}  // namespace
}  // namespace vn_launcher
