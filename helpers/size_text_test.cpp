/*
 * Runs tables of inputs through the size and duration formatters and compares whole strings, so a
 * changed unit, space or digit fails a row.
 */
#include "helpers/size_text.h"

#include <gtest/gtest.h>

#include "helpers/date_time.h"

namespace sequelle {
namespace {

// 921.6 stays in bytes and rounds to 922, while 921.7 steps up and shows as 0.9 KB. 1023.95 KB
// becomes 0.99995 MB, which rounds to 1.0. 2000 TB stays as it is because no larger unit follows.
TEST(SizeDescription, StepsUpAboveNineTenthsOfAUnitAndRoundsHalfAwayFromZero) {
  const double kib = 1024;
  const struct {
    double size;
    int decimals;
    std::string_view expected;
  } rows[] = {
      {0, 1, "0 字节"},
      {512, 2, "512 字节"},
      {921.6, 1, "922 字节"},
      {921.7, 1, "0.9 KB"},
      {1000, 1, "1.0 KB"},
      {1280, 1, "1.3 KB"},  // 1.25 rounds away from zero
      {1536, 2, "1.50 KB"},
      {921.6 * kib - 0.4, 1, "921.6 KB"},
      {921.6 * kib + 0.6, 1, "0.9 MB"},
      {123456789, 2, "117.74 MB"},
      {5 * kib * kib * kib, 1, "5.0 GB"},
      {2000 * kib * kib * kib * kib, 1, "2000.0 TB"},
      {-5, 1, "-5 字节"},
      {0.5, 1, "1 字节"},
      {1023.95 * kib, 1, "1.0 MB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(row.expected, TobrenValueExtension::ToSizeDescription(row.size, row.decimals));
  }
}

// 59.9999 s gives 59s999ms: what is below a millisecond is cut off, not rounded up to a full
// minute. A span that is zero, negative or under 1 ms gives an empty text.
TEST(DurationText, KeepsNonZeroPartsAndDropsWhatIsBelowOneMillisecond) {
  using namespace std::chrono;
  const struct {
    nanoseconds span;
    std::string_view expected;
  } rows[] = {
      {hours(1) + minutes(2) + milliseconds(3450), "1h2m3s450ms"},
      {hours(25) + minutes(1) + milliseconds(1001), "1d1h1m1s1ms"},
      {hours(2), "2h"},
      {microseconds(59'999'900), "59s999ms"},
      {microseconds(999), ""},
      {milliseconds(1), "1ms"},
      {hours(25), "1d1h"},
      {nanoseconds(0), ""},
      {seconds(-5), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.expected, TobrenDateTimeExtension::ToFriendlyDisplayShort(duration_cast<Ticks>(row.span)));
  }
}

}  // namespace
}  // namespace sequelle
