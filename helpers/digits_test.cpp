/*
 * Checks with one table which texts count as digits and which values fit, including both sides of
 * the INT64_MAX limit.
 */
#include "helpers/digits.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

TEST(Digits, ReadOnlyAsciiDigitsThatFitSixtyFourBits) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } rows[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one past INT64_MAX
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1 ", std::nullopt},
      {"١٢", std::nullopt},  // Arabic-Indic digits, which \d takes
      {"１", std::nullopt},  // a full-width digit
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.value, ReadAsciiDigits(row.text));
    // The row past the limit is the one where the functions differ: it is all digits, yet has no
    // value.
    EXPECT_EQ(row.value.has_value() || row.text == "9223372036854775808", IsAsciiDigits(row.text));
  }
}

}  // namespace
}  // namespace sequelle
