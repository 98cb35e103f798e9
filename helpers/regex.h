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

#include "helpers/result.h"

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
  // Compiles a pattern that a user gave: the engine's reason and where it stopped when it is no
  // pattern.
  static Result<std::unique_ptr<Regex>> Compile(std::string_view pattern,
                                                RegexCase letterCase = RegexCase::kSensitive);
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
  // The number of the group named `name` ((?<name>...)); nothing when the pattern has none.
  std::optional<size_t> GroupNumber(std::string_view name) const;

 private:
  struct Code;
  struct Compiled {};

 public:
  // For Compile alone (its tag is private).
  Regex(Compiled, std::unique_ptr<Code> code);

 private:
  std::unique_ptr<Code> code_;
  size_t groupCount_ = 1;
};

}  // namespace sequelle
