#include "join/recording_names.h"

#include <algorithm>
#include <array>
#include <optional>

#include "helpers/digits.h"
#include "join/join_worker.h"

namespace sequelle {
namespace {

// Where a form takes the date from.
enum class DateFrom {
  kName,                  // the file name holds date and time
  kFolder,                // the name holds the time, a folder above it the date
  kFolderAndHourFolder,   // the name holds minutes and seconds, folders above the hour and the date
};

struct Form {
  const char* pattern;  // matched against the whole stem, letter case ignored
  DateFrom date;
};

// The further forms, after the two of the name's own. Only ASCII digits count ([0-9], never
// \d, which takes digits of every script). Named groups: yyyy MM dd HH mm ss for the start,
// end (14 digits) or eHH emm ess for the end, channel, and prefix (a camera's name, a channel
// or a word such as VID, read by ReadPrefix).
constexpr std::array kForms = {
    // 001_20240718080000_20240718081000: a three-digit channel.
    Form{R"(^(?<channel>[0-9]{3})_(?<yyyy>[0-9]{4})(?<MM>[0-9]{2})(?<dd>[0-9]{2})(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})_(?<end>[0-9]{14})$)",
         DateFrom::kName},
    // RecM01_20240718_080000_081000_0A1B_123456
    Form{R"(^RecM(?<channel>[0-9]{1,3})_(?<yyyy>[0-9]{4})(?<MM>[0-9]{2})(?<dd>[0-9]{2})_(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})_(?<eHH>[0-9]{2})(?<emm>[0-9]{2})(?<ess>[0-9]{2})(?:_.*)?$)",
         DateFrom::kName},
    // ch01_20240718080000, ch01_20240718080000_20240718081000
    Form{R"(^ch(?<channel>[0-9]{1,3})_(?<yyyy>[0-9]{4})(?<MM>[0-9]{2})(?<dd>[0-9]{2})(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})(?:_(?<end>[0-9]{14}))?$)",
         DateFrom::kName},
    // IP_01_20240718080000123_MOTION
    Form{R"(^IP_?(?<channel>[0-9]{1,3})_(?<yyyy>[0-9]{4})(?<MM>[0-9]{2})(?<dd>[0-9]{2})(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})(?:[0-9]{3})?(?:_.*)?$)",
         DateFrom::kName},
    // 20240718_080000, VID_20240718_080000, Alarm_20240718-080000, cam1.20240718_080000,
    // 20240718080000: a date and a time, after a camera's name, a channel or a word.
    Form{R"(^(?:(?<prefix>.*?)[._\- ])??(?<yyyy>[0-9]{4})(?<MM>[0-9]{2})(?<dd>[0-9]{2})[_-]?(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})(?:[0-9]{3})?(?:[._\- ].*)?$)",
         DateFrom::kName},
    // 2024_0718_080000_001 (dashboard cameras)
    Form{R"(^(?<yyyy>[0-9]{4})_(?<MM>[0-9]{2})(?<dd>[0-9]{2})_(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})(?:_[0-9]+)?$)",
         DateFrom::kName},
    // 2024-07-18_08-00-00, front-2024-07-18 08.00.00
    Form{R"(^(?:(?<prefix>.*?)[._\- ])??(?<yyyy>[0-9]{4})-(?<MM>[0-9]{2})-(?<dd>[0-9]{2})[_ T](?<HH>[0-9]{2})[-.](?<mm>[0-9]{2})[-.](?<ss>[0-9]{2})(?:[._\- ].*)?$)",
         DateFrom::kName},
    // 2024-07-18/001/dav/08/08.00.00-08.10.00[M][0@0][0]
    Form{R"(^(?<HH>[0-9]{2})\.(?<mm>[0-9]{2})\.(?<ss>[0-9]{2})-(?<eHH>[0-9]{2})\.(?<emm>[0-9]{2})\.(?<ess>[0-9]{2})(?:\[[^\]]*\])*$)",
         DateFrom::kFolder},
    // 2024-07-18/080000
    Form{R"(^(?<HH>[0-9]{2})(?<mm>[0-9]{2})(?<ss>[0-9]{2})$)", DateFrom::kFolder},
    // 2024-07-18/08/cam1/00.00
    Form{R"(^(?<mm>[0-9]{2})\.(?<ss>[0-9]{2})$)", DateFrom::kFolderAndHourFolder},
};

// How many folders above a file a recorder's layout reaches (date/channel/dav/hour/file).
constexpr size_t kFoldersLookedAt = 5;

const std::vector<std::unique_ptr<Regex>>& CompiledForms() {
  static const std::vector<std::unique_ptr<Regex>> compiled = [] {
    std::vector<std::unique_ptr<Regex>> forms;
    for (const Form& form : kForms) forms.push_back(std::make_unique<Regex>(form.pattern, RegexCase::kIgnore));
    return forms;
  }();
  return compiled;
}

std::optional<std::string_view> Group(const Regex& regex, const RegexMatch& match, std::string_view name) {
  const std::optional<size_t> number = regex.GroupNumber(name);
  if (!number || *number >= match.groups.size()) return std::nullopt;
  return match.groups[*number];
}

int Number(std::string_view digits) { return static_cast<int>(ReadAsciiDigits(digits).value_or(-1)); }

struct Day {
  int year;
  int month;
  int day;
};

// A folder named for a date: 2024-07-18 or 20240718.
std::optional<Day> FolderDate(std::string_view name) {
  static const Regex date(R"(^([0-9]{4})-?([0-9]{2})-?([0-9]{2})$)");
  const std::optional<RegexMatch> match = date.Match(name);
  if (!match) return std::nullopt;
  return Day{Number(*match->groups[1]), Number(*match->groups[2]), Number(*match->groups[3])};
}

// What comes before the date in a name: a channel ("ch01", "IP01", "7"), a word that says
// nothing ("VID", "Alarm"), or a camera's name.
void ReadPrefix(std::string_view prefix, RecordingName& name) {
  static const Regex channel(R"(^(?:ch|ip_?|cam|c|RecM)?([0-9]{1,3})$)", RegexCase::kIgnore);
  static const Regex word(R"(^(?:vid|video|img|rec|record|mov|clip|alarm|motion|event|dvr|nvr|ipc)$)",
                          RegexCase::kIgnore);
  while (!prefix.empty() && std::string_view("._- ").find(prefix.back()) != std::string_view::npos) {
    prefix.remove_suffix(1);
  }
  if (prefix.empty() || word.IsMatch(prefix)) return;
  if (const std::optional<RegexMatch> match = channel.Match(prefix)) {
    name.channel = std::string(*match->groups[1]);
    return;
  }
  // Numbers alone ("01_02": a channel and a stream) name no camera.
  static const Regex numbers(R"(^[0-9._ -]*$)");
  if (!numbers.IsMatch(prefix)) name.camera = std::string(prefix);
}

// The reading of one form that matched: nothing when its numbers make no real date and time,
// or when the folders it needs are not there.
std::optional<RecordingName> ReadForm(const Regex& regex, const RegexMatch& match, DateFrom from,
                                      const std::vector<std::string_view>& folders) {
  CivilTime start;
  if (from == DateFrom::kName) {
    start.year = Number(*Group(regex, match, "yyyy"));
    start.month = Number(*Group(regex, match, "MM"));
    start.day = Number(*Group(regex, match, "dd"));
    start.hour = Number(*Group(regex, match, "HH"));
  } else {
    // The nearest folder named for a date; for minutes and seconds alone, the hour's folder
    // lies between it and the file.
    std::optional<size_t> dated;
    for (size_t i = 0; i < folders.size() && i < kFoldersLookedAt && !dated; ++i) {
      if (FolderDate(folders[i])) dated = i;
    }
    if (!dated) return std::nullopt;
    const Day day = *FolderDate(folders[*dated]);
    start.year = day.year;
    start.month = day.month;
    start.day = day.day;
    if (from == DateFrom::kFolderAndHourFolder) {
      static const Regex hour(R"(^[0-9]{2}$)");
      std::optional<int> hourFolder;
      for (size_t i = 0; i < *dated && !hourFolder; ++i) {
        if (hour.IsMatch(folders[i])) hourFolder = Number(folders[i]);
      }
      if (!hourFolder) return std::nullopt;
      start.hour = *hourFolder;
    } else {
      start.hour = Number(*Group(regex, match, "HH"));
    }
  }
  start.minute = Number(*Group(regex, match, "mm"));
  start.second = Number(*Group(regex, match, "ss"));
  const std::optional<LocalDateTime> begins = MakeLocalDateTime(start);
  if (!begins) return std::nullopt;

  RecordingName name;
  name.dating = {NameDating::Kind::kTime, *begins, std::nullopt};
  if (const std::optional<std::string_view> end = Group(regex, match, "end"); end && end->size() == 14) {
    name.dating.end = MakeLocalDateTime({Number(end->substr(0, 4)), Number(end->substr(4, 2)), Number(end->substr(6, 2)),
                                         Number(end->substr(8, 2)), Number(end->substr(10, 2)),
                                         Number(end->substr(12, 2))});
  } else if (const std::optional<std::string_view> endHour = Group(regex, match, "eHH")) {
    CivilTime ends = start;
    ends.hour = Number(*endHour);
    ends.minute = Number(*Group(regex, match, "emm"));
    ends.second = Number(*Group(regex, match, "ess"));
    name.dating.end = MakeLocalDateTime(ends);
    // Past midnight, the end is on the next day.
    if (name.dating.end && *name.dating.end < *begins) name.dating.end = AddSeconds(*name.dating.end, 86400);
  }
  if (const std::optional<std::string_view> channel = Group(regex, match, "channel")) name.channel = std::string(*channel);
  if (const std::optional<std::string_view> prefix = Group(regex, match, "prefix")) ReadPrefix(*prefix, name);
  return name;
}

}  // namespace

Result<NamePattern> NamePattern::Make(std::string_view pattern) {
  Result<std::unique_ptr<Regex>> compiled = Regex::Compile(pattern);
  if (!compiled) return MakeError("不是有效的正则表达式：" + compiled.error().text);
  for (const std::string_view group : {"yyyy", "MM", "dd"}) {
    if (!compiled.value()->GroupNumber(group)) {
      return MakeError("缺少命名分组 (?<" + std::string(group) + ">...)，需要 yyyy、MM 和 dd");
    }
  }
  return NamePattern(std::shared_ptr<const Regex>(std::move(compiled).value()));
}

RecordingName NamePattern::Read(std::string_view stem) const {
  const std::optional<RegexMatch> match = regex_->Match(stem);
  if (!match || match->start != 0 || match->end != stem.size()) return {};
  const auto number = [&](std::string_view group, int otherwise) {
    const std::optional<std::string_view> text = Group(*regex_, *match, group);
    if (!text) return otherwise;
    return static_cast<int>(ReadAsciiDigits(*text).value_or(-1));
  };
  RecordingName name;
  const std::optional<LocalDateTime> start =
      MakeLocalDateTime({number("yyyy", -1), number("MM", -1), number("dd", -1), number("HH", 0), number("mm", 0),
                         number("ss", 0)});
  if (!start) {
    name.dating.kind = NameDating::Kind::kInvalidTime;
    return name;
  }
  name.dating = {NameDating::Kind::kTime, *start, std::nullopt};
  if (const std::optional<std::string_view> camera = Group(*regex_, *match, "camera")) name.camera = std::string(*camera);
  if (const std::optional<std::string_view> channel = Group(*regex_, *match, "channel")) {
    name.channel = std::string(*channel);
  }
  return name;
}

RecordingName ReadRecordingName(std::string_view stem, const std::vector<std::string_view>& folders,
                                const NamePattern* own) {
  RecordingName name;
  name.dating = JoinWorker::ParseDateTimeFromFileName(stem);
  if (name.dating.kind != NameDating::Kind::kNoTime) {
    static const Regex channel(R"(^([0-9]{2})_)");
    if (const std::optional<RegexMatch> match = channel.Match(stem)) name.channel = std::string(*match->groups[1]);
    return name;
  }
  if (own != nullptr) {
    if (RecordingName read = own->Read(stem); read.dating.kind != NameDating::Kind::kNoTime) return read;
  }
  // Every form that fits must read the same start: a name that two forms read differently is
  // no name to guess from.
  std::optional<RecordingName> found;
  const std::vector<std::unique_ptr<Regex>>& forms = CompiledForms();
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::optional<RegexMatch> match = forms[i]->Match(stem);
    if (!match) continue;
    std::optional<RecordingName> read = ReadForm(*forms[i], *match, kForms[i].date, folders);
    if (!read) continue;
    if (found && found->dating.start != read->dating.start) return {};
    if (!found) {
      found = std::move(read);
    } else {
      // The more specific reading keeps what it knows (an end, a channel).
      if (!found->dating.end) found->dating.end = read->dating.end;
      if (found->channel.empty()) found->channel = read->channel;
      if (found->camera.empty()) found->camera = read->camera;
    }
  }
  return found.value_or(RecordingName{});
}

bool IsTimeOrStoreFolder(std::string_view name) {
  static const Regex store(R"(^(?:[0-9][0-9_.-]*|dav)$)", RegexCase::kIgnore);
  return store.IsMatch(name);
}

}  // namespace sequelle
