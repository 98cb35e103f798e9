#include "helpers/digits.h"
#include "helpers/extensions.h"
#include "helpers/regex.h"
#include "join/join_worker.h"
#include "platform/local_zone.h"

namespace sequelle {
namespace {

// The seconds of the seconds form. Digits that do not make a signed 64-bit number (too many,
// or digits of another script, which \d also takes) read as 0.
std::int64_t ReadSecondsCount(std::string_view digits) { return ReadAsciiDigits(digits).value_or(0); }

// Two or four digits of the date form, already known to be ASCII digits.
int ReadNumber(std::string_view digits) { return static_cast<int>(*ReadAsciiDigits(digits)); }

// yyyyMMddHHmmss, read exactly: only ASCII digits and a real date and time will do.
std::optional<LocalDateTime> ReadDateForm(std::string_view digits) {
  if (digits.size() != 14 || !IsAsciiDigits(digits)) return std::nullopt;
  return MakeLocalDateTime({ReadNumber(digits.substr(0, 4)), ReadNumber(digits.substr(4, 2)),
                            ReadNumber(digits.substr(6, 2)), ReadNumber(digits.substr(8, 2)),
                            ReadNumber(digits.substr(10, 2)), ReadNumber(digits.substr(12, 2))});
}

// 1970-01-01 00:00:00 read as a wall-clock time.
LocalDateTime UnixEpochOnTheWallClock() {
  static const LocalDateTime epoch = *MakeLocalDateTime(CivilTime{.year = 1970});
  return epoch;
}

}  // namespace

NameDating JoinWorker::ParseDateTimeFromFileName(std::string_view name) {
  static const Regex prefix(R"(^\d{2}_)");
  static const Regex secondsForm(R"(^\d+M\d+S_(\d+)$)", RegexCase::kIgnore);
  static const Regex dateForm(R"(^(\d{14})_\d{14}$)");
  static const Regex length(R"(^(\d+)M(\d+)S_)", RegexCase::kIgnore);

  if (!name.empty()) {
    if (const std::optional<RegexMatch> match = prefix.Match(name)) name.remove_prefix(match->end);
  }

  if (const std::optional<RegexMatch> match = secondsForm.Match(name)) {
    const std::string digits = TobrenObjectExtension::GetGroupValue(&*match, 1).value_or("");
    // The instant on the local wall clock, with the offset the zone had at that instant: summer
    // time counts, and so does a zone whose offset changed since 1970.
    const std::int64_t instant = ReadSecondsCount(digits);
    std::optional<LocalDateTime> start = AddSeconds(UnixEpochOnTheWallClock(), instant);
    if (start) start = AddSeconds(*start, LocalUtcOffsetAt(instant));
    if (!start) return {NameDating::Kind::kInvalidTime, {}, std::nullopt};
    // The length before the start ("10M00S"): where the recording ends.
    const std::optional<RegexMatch> parts = length.Match(name);
    const std::optional<std::int64_t> minutes = ReadAsciiDigits(*parts->groups[1]);
    const std::optional<std::int64_t> seconds = ReadAsciiDigits(*parts->groups[2]);
    std::optional<LocalDateTime> end;
    if (minutes && seconds && *minutes < 1'000'000'000 && *seconds < 1'000'000'000) {
      end = AddSeconds(*start, *minutes * 60 + *seconds);
    }
    return {NameDating::Kind::kTime, *start, end, true};
  }

  if (const std::optional<RegexMatch> match = dateForm.Match(name)) {
    const std::string_view digits = *match->groups[1];
    const std::optional<LocalDateTime> start = ReadDateForm(digits);
    if (!start) return {NameDating::Kind::kInvalidTime, {}, std::nullopt};
    // The second run of digits, where the recording ends, only counts when it reads.
    return {NameDating::Kind::kTime, *start, ReadDateForm(name.substr(15, 14))};
  }
  return {};
}

}  // namespace sequelle
