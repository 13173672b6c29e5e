/*
 * Checks in one table the number, the text and the retry verdict of every kind of HttpError.
 */
#include "update/http/http_error.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

// Status appears with several numbers because its verdict depends on them: 429, 502, 503 and 504
// allow another try, 500 and 403 do not. The 429 case carries a Retry-After of "1", which must not
// show up in the text.
TEST(HttpError, KindsAreNumberedAndShownWithTheirTexts) {
  const struct {
    HttpError error;
    int number;
    std::string text;
    bool again;
  } cases[] = {
      {HttpError::unreachable("h has no address"), 0, "the server could not be reached: h has no address", true},
      {HttpError::stalled(), 1, "the server stopped answering", true},
      {HttpError::status(503), 2, "the server answered 503", true},
      {HttpError::status(429, "1"), 2, "the server answered 429", true},
      {HttpError::status(502), 2, "the server answered 502", true},
      {HttpError::status(504), 2, "the server answered 504", true},
      {HttpError::status(500), 2, "the server answered 500", false},
      {HttpError::status(403), 2, "the server answered 403", false},
      {HttpError::not_found(), 3, "the server does not have it (404)", false},
      {HttpError::invalid("moved, but not said where"), 4, "moved, but not said where", false},
      {HttpError::cancelled(), 5, "cancelled", false},
      {HttpError::line_cut("the connection was closed"), 6, "the line was cut: the connection was closed", true},
      {HttpError::local_file("x.part could not be written"), 7, "x.part could not be written", false},
  };
  for (const auto& c : cases) {
    // An enum class does not turn into an int by itself, hence the cast. Renumbering a kind fails
    // here.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.number) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(worth_another_try(c.error), c.again) << c.text;
  }
}

}  // namespace
}  // namespace vn_update
