/*
 * Checks the wording of UpdateError's texts against a table that pairs an error with the exact
 * string expected. Fields get short made-up values, so a changed word, a lost field or two swapped
 * fields show up as a mismatch.
 */
#include "update/fetch/update_error.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

TEST(UpdateError, EachCaseHasItsText) {
  // BadManifest appends the inner error's own text to its prefix, so a real ManifestError is
  // needed: BadVersion with the name x reads "x" is not a version.
  ManifestError bad;
  bad.kind = ManifestError::Kind::BadVersion;
  bad.name = "x";
  const struct {
    UpdateError error;
    std::string text;
  } cases[] = {
      {{UpdateError::Http{HttpError::status(500)}}, "the server answered 500"},
      {{UpdateError::Busy{"another update is running (process 7, 3 s ago)"}},
       "another update is running (process 7, 3 s ago)"},
      {{UpdateError::Cancelled{}}, "cancelled"},
      {{UpdateError::NotOnWebsite{"data/a.pak"}}, "the website does not have data/a.pak yet"},
      {{UpdateError::CameTwice{"data/a.pak", "its SHA-256 is wrong"}},
       "data/a.pak came twice and was not right either time: its SHA-256 is wrong"},
      {{UpdateError::NewerFormat{3, "2.0", std::nullopt}},
       "the website's manifest is format 3: a newer launcher reads it"},
      {{UpdateError::BadManifest{bad}}, "the website's manifest: \"x\" is not a version"},
      {{UpdateError::Local{"could not make D:\\v\\downloads: denied"}}, "could not make D:\\v\\downloads: denied"},
      {{UpdateError::NoRoom{"D:\\", 5000, 1200}}, "not enough room on D:\\: 5000 bytes needed, 1200 bytes free"},
      {{UpdateError::InUse{"data/a.pak", "sharing violation"}}, "data/a.pak is in use: sharing violation"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace vn_update
