/*
 * Turns a progress or summary line of ffmpeg into the text the console shows. TryPrintProgress
 * cuts the line into keys and values, tells progress from summary by whether a speed is among
 * them, and has ToTimeSpan, ToSize and ToSpeed read the values. Those three report no error: text
 * they cannot read counts as zero. Nothing but the compiled patterns is kept between calls, so the
 * caller has to say whether a progress line is already standing.
 */
#include "merge/progress.h"

#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "helpers/digits.h"
#include "helpers/regex.h"
#include "helpers/size_text.h"

namespace sequelle {
namespace {

// A group of the hh:mm:ss.ms form as a 32-bit number; 0 when it does not read as one.
std::int64_t ReadInt32OrZero(std::string_view digits) {
  const std::optional<std::int64_t> value = ReadAsciiDigits(digits);
  return value && *value <= std::numeric_limits<std::int32_t>::max() ? *value : 0;
}

// The general duration syntax: [-][d.]hh:mm[:ss[.fraction]].
std::optional<Ticks> ParseGeneralDuration(std::string_view value) {
  // Days need hours and minutes behind them: "1.02:03" is 1 day, 2 hours and 3 minutes, or 93,780
  // seconds, while a bare "90" does not match.
  static const Regex general(R"(^(-)?(?:(\d+)\.)?(\d+):(\d+)(?::(\d+)(?:\.(\d+))?)?$)");
  const std::optional<RegexMatch> match = general.Match(value);
  if (!match) return std::nullopt;
  auto number = [&](size_t group) -> std::optional<std::int64_t> {
    // A part that was left out counts as 0; one that is there but cannot be read gives nothing,
    // which rejects the whole value below.
    if (!match->groups[group]) return 0;
    return ReadAsciiDigits(*match->groups[group]);
  };
  const auto days = number(2), hours = number(3), minutes = number(4), seconds = number(5);
  if (!days || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59 || *days > 10'675'199) {
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (match->groups[6]) {
    const std::string_view digits = *match->groups[6];
    const std::optional<std::int64_t> read = digits.size() <= 7 ? ReadAsciiDigits(digits) : std::nullopt;
    if (!read) return std::nullopt;  // too many digits, or digits of another script
    fraction = *read;
    // Pads the fraction to seven digits, since a tick is a ten-millionth of a second: ".5" becomes
    // 5,000,000 ticks, half a second.
    for (size_t i = digits.size(); i < 7; ++i) fraction *= 10;
  }
  const std::int64_t ticks = (((*days * 24 + *hours) * 60 + *minutes) * 60 + *seconds) * 10'000'000 + fraction;
  return Ticks(match->groups[1] ? -ticks : ticks);
}

// A decimal number with an optional sign, point and exponent, exactly as a whole 32-bit
// number; nothing when it has a non-zero fraction, does not fit or does not read.
std::optional<std::int32_t> ReadWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  // The digits are gathered without the point, and this keeps how many stood before it: "2.38"
  // gives "238" and 1. It stays -1 until a point is met, so a second point ends the scan and is
  // then refused as no exponent.
  int pointPosition = -1;
  size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && pointPosition < 0) {
      pointPosition = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (pointPosition < 0) pointPosition = static_cast<int>(digits.size());
  std::int64_t exponent = 0;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return std::nullopt;
    std::string_view rest = text.substr(pos + 1);
    bool negativeExponent = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negativeExponent = rest.front() == '-';
      rest.remove_prefix(1);
    }
    // The limit of six digits also bounds the padding loop below: with "0e999999" the value stays
    // 0 and never reaches the size check that would end it early.
    const std::optional<std::int64_t> e = rest.size() <= 6 ? ReadAsciiDigits(rest) : std::nullopt;
    if (!e) return std::nullopt;
    exponent = negativeExponent ? -*e : *e;
  }
  // The value is digits * 10^(exponent - (digits after the point)).
  const std::int64_t integerDigits = pointPosition + exponent;
  // For "2.38e+03" the integer part has 1 + 3 = 4 digits: this loop reads 238 and the next one
  // adds a zero, giving 2380. For "2.5" it has one, so the 5 is a fraction and nothing is
  // returned.
  std::int64_t value = 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(digits.size()); ++i) {
    const int digit = digits[static_cast<size_t>(i)] - '0';
    if (i >= integerDigits) {
      if (digit != 0) return std::nullopt;  // a fraction
      continue;
    }
    value = value * 10 + digit;
    // One more than the largest positive value may pass here, because -2147483648 is valid and the
    // sign is applied later; the last check refuses +2147483648. Stopping this early also keeps
    // the 64-bit value from overflowing on long input.
    if (value > std::numeric_limits<std::int32_t>::max() + std::int64_t{1}) return std::nullopt;
  }
  for (std::int64_t i = static_cast<std::int64_t>(digits.size()); i < integerDigits; ++i) {
    value *= 10;
    if (value > std::numeric_limits<std::int32_t>::max() + std::int64_t{1}) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

Ticks ToTimeSpan(std::string_view value) {
  // This form is tried first and sets no limit on the hours, so "25:00:00.50" is accepted here
  // though the general form refuses 25 hours. A signed "-00:00:01.00" goes on to the general form.
  static const Regex clock(R"(^(\d+):(\d+):(\d+)\.(\d+)$)", RegexCase::kIgnore);
  if (const std::optional<RegexMatch> match = clock.Match(value)) {
    using namespace std::chrono;
    return duration_cast<Ticks>(
        hours(ReadInt32OrZero(*match->groups[1])) + minutes(ReadInt32OrZero(*match->groups[2])) +
        seconds(ReadInt32OrZero(*match->groups[3])) + milliseconds(ReadInt32OrZero(*match->groups[4])));
  }
  return ParseGeneralDuration(value).value_or(Ticks::zero());
}

std::int64_t ToSize(std::string_view value) {
  // Only the leading number is read and multiplied by 1024; the unit after it is not looked at:
  // "102kB" gives 104,448.
  static const Regex leading(R"(^[\d\.]+)");
  const std::optional<RegexMatch> match = leading.Match(value);
  if (!match) return 0;
  const std::string_view number = *match->groups[0];
  // Digits of other scripts (which \d takes) and a second point make the number unreadable.
  double parsed = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  const double bytes = parsed * 1024;
  // Just under the top of the 64-bit range: converting a larger double to an integer would be
  // undefined behaviour.
  if (bytes >= 9.2e18) return 0;
  return static_cast<std::int64_t>(bytes);
}

std::int32_t ToSpeed(std::string_view value) {
  // The match ends at the "x": "2.38e+03x" is read as 2380. A speed with a fraction left over,
  // such as "1.5x", gives 0.
  static const Regex leading(R"(^[\de\.+]+)");
  const std::optional<RegexMatch> match = leading.Match(value);
  if (!match) return 0;
  return ReadWholeNumber(*match->groups[0]).value_or(0);
}

int TryPrintProgress(std::string_view line, bool progressShown, Console& console) {
  static const Regex filter(R"((size=|overhead:))", RegexCase::kIgnore);
  // Drops blanks after "=" or ":", since a value may not contain any: "frame=   30" becomes
  // "frame=30". Bracketed prefixes such as "[aac @ 0x1] " go too.
  static const Regex cleanUp(R"(((?<=[:=])\s+|\[[^\]]+\]\s+))");
  // Keys may contain blanks ("muxing overhead"), so the trailing \s* must take those in front of
  // the next key; otherwise it would be stored as " time" and the lookup of "time" would miss it.
  static const Regex pair(R"(([\w\s]+)[=:]([\d:\.\-/+e\w%]+)\s*)", RegexCase::kIgnore);

  if (line.empty() || !filter.IsMatch(line)) return kNotProgress;
  const std::string cleaned = cleanUp.ReplaceAll(line, "");
  std::map<std::string, std::string, std::less<>> pairs;
  for (const RegexMatch& match : pair.Matches(cleaned)) {
    // A key that occurs twice makes the whole line count as no progress, rather than letting one
    // of its values win.
    if (!pairs.emplace(std::string(*match.groups[1]), std::string(*match.groups[2])).second) return kNotProgress;
  }
  auto value = [&](std::string_view key) -> const std::string* {
    const auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
  };

  std::string text;
  int outcome = kNotProgress;
  if (const std::string* speed = value("speed")) {
    const std::string* time = value("time");
    const std::string* bitrate = value("bitrate");
    // Returning before anything is written leaves a standing progress line untouched. Frame and
    // fps, by contrast, may be missing and only shorten the text.
    if (time == nullptr || bitrate == nullptr) return kNotProgress;
    if (const std::string* frame = value("frame")) text += "帧数:" + *frame + " ";
    if (const std::string* fps = value("fps")) {
      text += "处理速度:" + *fps + "帧/秒(" + std::to_string(ToSpeed(*speed)) + "倍速) ";
    } else {
      text += "处理速度:" + std::to_string(ToSpeed(*speed)) + "倍速 ";
    }
    text += "视频时长:" + TobrenDateTimeExtension::ToFriendlyDisplayShort(ToTimeSpan(*time)) + " ";
    text += "码率:" + TobrenValueExtension::ToSizeDescription(static_cast<double>(ToSize(*bitrate)), 1) + "/s";
    outcome = kProgressShown;
  } else {
    const std::string* video = value("video");
    const std::string* audio = value("audio");
    if (video == nullptr || audio == nullptr) return kNotProgress;
    text = "编码结果 => 视频大小:" + TobrenValueExtension::ToSizeDescription(static_cast<double>(ToSize(*video)), 1) +
           ", " + "音频大小:" + TobrenValueExtension::ToSizeDescription(static_cast<double>(ToSize(*audio)), 1);
    outcome = kSummaryShown;
  }
  // Erases only now that the line is certain to be shown. No line end is written, so the next text
  // can replace this one in place; the printer ends the line when it finishes.
  if (progressShown) console.Write(kEraseLine);
  console.Write(text);
  return outcome;
}

}  // namespace sequelle
