#include <gtest/gtest.h>

#include "join/join_worker.h"

namespace sequelle {
namespace {

LocalDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *MakeLocalDateTime({year, month, day, hour, minute, second});
}

TEST(Dating, ReadsBothNameFormsAndTheirPrefixRule) {
  const LocalDateTime epoch = TobrenDateTimeExtension::UnixEpochLocal();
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

}  // namespace
}  // namespace sequelle
