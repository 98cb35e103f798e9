/*
 * Pins down the edge cases of the shared helpers: groups that are unset or do not exist, searches
 * that stop early, and text that is not valid UTF-8. The pattern tests also fix the Unicode
 * meaning of the character classes.
 */
#include "helpers/extensions.h"

#include <gtest/gtest.h>

#include "helpers/text.h"

namespace sequelle {
namespace {

TEST(GroupValue, GivesTheCapturedTextOrNothing) {
  const Regex pattern(R"((a)(x)?(b))");
  const std::optional<RegexMatch> match = pattern.Match("zab");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ("ab", TobrenObjectExtension::GetGroupValue(&*match, 0));
  EXPECT_EQ("a", TobrenObjectExtension::GetGroupValue(&*match, 1));
  EXPECT_EQ("", TobrenObjectExtension::GetGroupValue(&*match, 2));  // took no part
  // The pattern has three captures, so valid indexes are 0 to 3.
  EXPECT_EQ(std::nullopt, TobrenObjectExtension::GetGroupValue(&*match, 4));
  EXPECT_EQ(std::nullopt, TobrenObjectExtension::GetGroupValue(nullptr, 0));
}

TEST(FindIndex, StopsAtTheFirstHitAndRefusesMissingArguments) {
  const std::vector<int> values{3, 5, 5, 7};
  int tested = 0;
  EXPECT_EQ(1, TobrenArrayExtension::FindIndex<int>(&values, [&](const int& v) { return ++tested, v == 5; }));
  // Two calls show that the second 5, at index 2, was never tested.
  EXPECT_EQ(2, tested);
  EXPECT_EQ(-1, TobrenArrayExtension::FindIndex<int>(&values, [](const int& v) { return v > 10; }));
  try {
    TobrenArrayExtension::FindIndex<int>(nullptr, [](const int&) { return true; });
    ADD_FAILURE() << "no error for a missing sequence";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ("src is null.", error.what());
  }
  try {
    // nullptr becomes an empty std::function, which is refused before any element is looked at.
    TobrenArrayExtension::FindIndex<int>(&values, nullptr);
    ADD_FAILURE() << "no error for a missing test";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ("predicate is null.", error.what());
  }
}

TEST(Text, ComparesPathsOrdinallyIgnoringCaseAndDecodesBadBytes) {
  EXPECT_TRUE(EqualsIgnoreCase("/Rec/A.MP4", "/rec/a.mp4"));
  EXPECT_TRUE(EqualsIgnoreCase("/监控/Ä.mp4", "/监控/ä.MP4"));
  EXPECT_FALSE(EqualsIgnoreCase("/rec/a.mp4", "/rec/a.mp4 "));
  EXPECT_FALSE(EqualsIgnoreCase("straße", "STRASSE"));  // simple mapping only
  EXPECT_TRUE(EqualsIgnoreCase("bad\xff", "BAD\xff"));
  EXPECT_FALSE(EqualsIgnoreCase("bad\xff", "bad\xfe"));
  // The literals are split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      DecodeUtf8Lossy("a\xff"
                      "b"));
  EXPECT_EQ("监控", DecodeUtf8Lossy("监控"));
  EXPECT_TRUE(IsValidUtf8("监控"));
  // E7 opens a three-byte sequence, and the third byte is absent.
  EXPECT_FALSE(IsValidUtf8("\xe7\x9b"));
}

TEST(Patterns, UseUnicodeClassesAndReplaceEveryMatch) {
  EXPECT_TRUE(Regex(R"(^\d{2}_)").IsMatch("٠١_x"));
  EXPECT_TRUE(Regex(R"(^\w+$)").IsMatch("监控_1"));
  // The second match takes both spaces at once; the lookbehind keeps the sign itself out of the
  // replaced text.
  EXPECT_EQ("a=1 b=2", Regex(R"((?<=[:=])\s+)").ReplaceAll("a= 1 b=  2", ""));
  EXPECT_FALSE(Regex("x").IsMatch("\xff\xfe"));
  EXPECT_TRUE(
      Regex("x").IsMatch("\xff"
                         "x"));  // bad bytes elsewhere do not stop a match
}

}  // namespace
}  // namespace sequelle
