// Compiles patterns with PCRE2 and gives matches as views into the subject. Both ways of
// construction share CompilePattern and differ in how they report a bad pattern: one throws, the
// other returns the reason. ReplaceAll builds on Matches, which calls Match repeatedly from where
// the last match ended. The width define must stand before pcre2.h, which uses it to map its
// generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "helpers/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace sequelle {

// Owns the compiled pattern. Freeing a null pointer does nothing, so a Code whose compilation
// failed can be destroyed like any other.
struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// The compiled pattern, or the engine's reason.
pcre2_code* CompilePattern(std::string_view pattern, RegexCase letterCase, std::string& reason) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (letterCase == RegexCase::kIgnore) options |= PCRE2_CASELESS;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &errorCode,
                                   &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    reason = std::string(reinterpret_cast<char*>(message)) + " (at " + std::to_string(errorOffset) + ")";
    return nullptr;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // an interpreter fallback is fine
  return code;
}

size_t GroupCount(pcre2_code* code) {
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // PCRE2 leaves the whole match out of its count; (a)(x)?(b) has 3 captures and thus 4 groups.
  return captures + 1;
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexCase letterCase) : code_(std::make_unique<Code>()) {
  std::string reason;
  code_->code = CompilePattern(pattern, letterCase, reason);
  if (code_->code == nullptr) throw std::logic_error("bad pattern " + std::string(pattern) + ": " + reason);
  groupCount_ = GroupCount(code_->code);
}

// The count reads the member `code_`, not the moved-from parameter, and so relies on `code_` being
// declared before `groupCount_`.
Regex::Regex(Compiled, std::unique_ptr<Code> code) : code_(std::move(code)), groupCount_(GroupCount(code_->code)) {}

Result<std::unique_ptr<Regex>> Regex::Compile(std::string_view pattern, RegexCase letterCase) {
  std::string reason;
  auto code = std::make_unique<Code>();
  code->code = CompilePattern(pattern, letterCase, reason);
  if (code->code == nullptr) return MakeError(reason);
  return std::make_unique<Regex>(Compiled{}, std::move(code));
}

std::optional<size_t> Regex::GroupNumber(std::string_view name) const {
  // The temporary string supplies the terminating NUL that PCRE2 expects and a string_view need
  // not have.
  const int number = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(std::string(name).c_str()));
  if (number <= 0) return std::nullopt;
  return static_cast<size_t>(number);
}

Regex::~Regex() = default;

std::optional<RegexMatch> Regex::Match(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  // The full subject goes in with an offset, not a cut-off tail, so lookbehinds and anchors still
  // see what precedes `start`.
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                             data.get(), nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a subject the engine refuses
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  RegexMatch match;
  match.groups.resize(groupCount_);
  // `rc` is one more than the highest group that was set. Later groups stay nullopt, and an unset
  // one in between is caught by the test below.
  for (size_t i = 0; i < groupCount_ && i < static_cast<size_t>(rc); ++i) {
    if (offsets[2 * i] == PCRE2_UNSET) continue;
    match.groups[i] = subject.substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]);
  }
  match.start = offsets[0];
  match.end = offsets[1];
  return match;
}

std::vector<RegexMatch> Regex::Matches(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  size_t start = 0;
  // A start equal to the size is allowed, so an empty match at the end is found: x* on "axb" gives
  // matches at 0, 1, 2 and 3, the one at 1 being "x".
  while (start <= subject.size()) {
    std::optional<RegexMatch> match = Match(subject, start);
    if (!match) break;
    start = match->end;
    if (match->end == match->start) {
      // An empty match: go on after the next character (a whole UTF-8 sequence).
      ++start;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
    }
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::ReplaceAll(std::string_view subject, std::string_view replacement) const {
  std::string result;
  size_t copied = 0;
  for (const RegexMatch& match : Matches(subject)) {
    result.append(subject.substr(copied, match.start - copied));
    result.append(replacement);
    copied = match.end;
  }
  result.append(subject.substr(copied));
  return result;
}

}  // namespace sequelle
