// Regular expressions through PCRE2, with UTF-8 subjects and Unicode classes: \w, \s and \d
// take letters, spaces and digits of every script. Bytes that are not valid UTF-8 never match
// anything, but do not stop a match elsewhere in the subject.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sequelle {

enum class RegexCase { kSensitive, kIgnore };

struct RegexMatch {
  // groups[0] is the whole match; a group that took no part in the match is empty (nullopt).
  std::vector<std::optional<std::string_view>> groups;
  size_t start = 0;
  size_t end = 0;
};

class Regex {
 public:
  // Compiles once; a bad pattern is a programmer mistake and throws std::logic_error.
  explicit Regex(std::string_view pattern, RegexCase letterCase = RegexCase::kSensitive);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after `start`; the views point into `subject`.
  std::optional<RegexMatch> Match(std::string_view subject, size_t start = 0) const;
  bool IsMatch(std::string_view subject) const { return Match(subject).has_value(); }
  // Every match from left to right, without overlaps.
  std::vector<RegexMatch> Matches(std::string_view subject) const;
  // Every match replaced by `replacement` (taken literally).
  std::string ReplaceAll(std::string_view subject, std::string_view replacement) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
  size_t groupCount_ = 1;
};

}  // namespace sequelle
