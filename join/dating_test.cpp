#include <gtest/gtest.h>

#include "join/join_worker.h"
#include "platform/local_zone.h"
#include "tests/support.h"

namespace sequelle {
namespace {

LocalDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *MakeLocalDateTime({year, month, day, hour, minute, second});
}

TEST(Dating, ReadsBothNameFormsAndTheirPrefixRule) {
  const LocalDateTime epoch = TobrenDateTimeExtension::UnixEpochLocal(LocalUtcOffsetAt(0));
  using Kind = NameDating::Kind;
  const struct {
    std::string_view name;
    Kind kind;
    std::optional<LocalDateTime> start;
  } rows[] = {
      {"01_20240718120000_20240718121000", Kind::kTime, At(2024, 7, 18, 12)},
      {"20240718120000_20240718121000", Kind::kTime, At(2024, 7, 18, 12)},
      {"00m10s_1721275200", Kind::kTime, *AddSeconds(epoch, 1721275200)},
      {"07_00M10S_1721318400", Kind::kTime, *AddSeconds(epoch, 1721318400)},
      {"00M10S_99999999999999999999", Kind::kTime, epoch},  // too long for 64 bits: n = 0
      {"00M10S_١٢٣", Kind::kTime, epoch},                   // digits of another script read as 0
      {"20240718120000", Kind::kNoTime, {}},
      {"IMG_0001", Kind::kNoTime, {}},
      {"01_02_20240718120000_20240718121000", Kind::kNoTime, {}},
      {"001_20240718120000_20240718121000", Kind::kNoTime, {}},
      {"01_20240718120000_20240718121000x", Kind::kNoTime, {}},
      {"", Kind::kNoTime, {}},
      {"01_", Kind::kNoTime, {}},
      {"01_20241318120000_20240718121000", Kind::kInvalidTime, {}},  // month 13
      {"01_20240718250000_20240718121000", Kind::kInvalidTime, {}},  // hour 25
      {"01_20230229120000_20230229121000", Kind::kInvalidTime, {}},  // no 29 February in 2023
      {"01_20240229120000_20240229121000", Kind::kTime, At(2024, 2, 29, 12)},
      {"01_00000101000000_00000101001000", Kind::kInvalidTime, {}},  // year 0
      {"00M10S_9223372036854775807", Kind::kInvalidTime, {}},        // past 9999-12-31
      {"00M10S_253402300800", Kind::kInvalidTime, {}},
      {"bad\xff_name", Kind::kNoTime, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const NameDating dating = JoinWorker::ParseDateTimeFromFileName(row.name);
    EXPECT_EQ(row.kind, dating.kind);
    if (row.start) {
      EXPECT_EQ(row.start->seconds, dating.start.seconds);
    }
  }
}

TEST(Dating, TheSecondsFormIsTheWallClockOfItsInstantInTheZoneOfThatInstant) {
  if (!testing::CanSetThisProcesssZone()) GTEST_SKIP() << "TZ does not change the zone of a running process here";
  const struct {
    const char* zone;
    std::int64_t seconds;
    LocalDateTime expected;
  } rows[] = {
      {"Europe/Berlin", 1721296800, At(2024, 7, 18, 12)},         // summer time: +2
      {"Europe/Berlin", 1721341800, At(2024, 7, 19, 0, 30)},      // 22:30 UTC is the next day there
      {"Europe/Berlin", 1705536000, At(2024, 1, 18, 1)},          // winter: +1
      {"Europe/Berlin", 1711846799, At(2024, 3, 31, 1, 59, 59)},  // the last second before the change
      {"Europe/Berlin", 1711846800, At(2024, 3, 31, 3)},          // the first after: 02:xx does not exist
      {"Europe/Berlin", 1729987200, At(2024, 10, 27, 2)},         // 02:00 summer time ...
      {"Europe/Berlin", 1729990800, At(2024, 10, 27, 2)},         // ... and an hour later, 02:00 again
      {"America/New_York", 1721275200, At(2024, 7, 18, 0)},       // midnight in summer: -4
      {"America/New_York", 1721275199, At(2024, 7, 17, 23, 59, 59)},
      {"America/New_York", 1705536000, At(2024, 1, 17, 19)},  // winter: -5
      {"Asia/Singapore", 1721296800, At(2024, 7, 18, 18)},    // +8 since 1982
      {"Asia/Singapore", 0, At(1970, 1, 1, 7, 30)},           // +7:30 then
      {"Asia/Singapore", 378664200, At(1982, 1, 1, 0, 30)},   // the day the offset changed
      {"Asia/Shanghai", 1721275200, At(2024, 7, 18, 12)},     // never changed: as always
      {"UTC", 1721318400, At(2024, 7, 18, 16)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.seconds));
    const testing::ScopedEnv zone("TZ", row.zone);
    const NameDating dating = JoinWorker::ParseDateTimeFromFileName("10M00S_" + std::to_string(row.seconds));
    ASSERT_EQ(NameDating::Kind::kTime, dating.kind);
    EXPECT_EQ(row.expected.seconds, dating.start.seconds);
    EXPECT_EQ(row.expected.seconds + 600, dating.end->seconds);  // the length is plain elapsed time
  }
  // A count too long for 64 bits reads as 0: the epoch, on that zone's wall clock then.
  const testing::ScopedEnv zone("TZ", "Europe/Berlin");
  EXPECT_EQ(At(1970, 1, 1, 1).seconds,
            JoinWorker::ParseDateTimeFromFileName("00M10S_99999999999999999999").start.seconds);
}

}  // namespace
}  // namespace sequelle
