#include "helpers/digits.h"
#include "helpers/extensions.h"
#include "helpers/regex.h"
#include "join/join_worker.h"

namespace sequelle {
namespace {

// The seconds of the seconds form. Digits that do not make a signed 64-bit number (too many,
// or digits of another script, which \d also takes) read as 0.
std::int64_t ReadSecondsCount(std::string_view digits) { return ReadAsciiDigits(digits).value_or(0); }

// Two or four digits of the date form, already known to be ASCII digits.
int ReadNumber(std::string_view digits) { return static_cast<int>(*ReadAsciiDigits(digits)); }

}  // namespace

NameDating JoinWorker::ParseDateTimeFromFileName(std::string_view name) {
  static const Regex prefix(R"(^\d{2}_)");
  static const Regex secondsForm(R"(^\d+M\d+S_(\d+)$)", RegexCase::kIgnore);
  static const Regex dateForm(R"(^(\d{14})_\d{14}$)");

  if (!name.empty()) {
    if (const std::optional<RegexMatch> match = prefix.Match(name)) name.remove_prefix(match->end);
  }

  if (const std::optional<RegexMatch> match = secondsForm.Match(name)) {
    const std::string digits = TobrenObjectExtension::GetGroupValue(&*match, 1).value_or("");
    const std::optional<LocalDateTime> start =
        AddSeconds(TobrenDateTimeExtension::UnixEpochLocal(), ReadSecondsCount(digits));
    if (!start) return {NameDating::Kind::kInvalidTime, {}};
    return {NameDating::Kind::kTime, *start};
  }

  if (const std::optional<RegexMatch> match = dateForm.Match(name)) {
    const std::string_view digits = *match->groups[1];
    // yyyyMMddHHmmss, read exactly: only ASCII digits and a real date and time will do.
    if (!IsAsciiDigits(digits)) return {NameDating::Kind::kInvalidTime, {}};
    const CivilTime civil{ReadNumber(digits.substr(0, 4)),  ReadNumber(digits.substr(4, 2)),
                          ReadNumber(digits.substr(6, 2)),  ReadNumber(digits.substr(8, 2)),
                          ReadNumber(digits.substr(10, 2)), ReadNumber(digits.substr(12, 2))};
    const std::optional<LocalDateTime> start = MakeLocalDateTime(civil);
    if (!start) return {NameDating::Kind::kInvalidTime, {}};
    return {NameDating::Kind::kTime, *start};
  }
  return {};
}

}  // namespace sequelle
