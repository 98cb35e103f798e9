/*
 * Feeds each row's blocks to a fresh splitter and compares the lines delivered, including the one
 * Finish hands over.
 */
#include "merge/line_splitter.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

TEST(LineSplitting, EndsLinesAtCrLfOrCrLfAcrossBlocks) {
  // The third row cuts a CR LF between two blocks: "b" must follow "a" with no empty line.
  const struct {
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
  } rows[] = {
      {{"a\rb\nc\r\nd"}, {"a", "b", "c", "d"}},
      {{"frame=1    \r[mov] x\n"}, {"frame=1    ", "[mov] x"}},
      {{"a\r", "\nb\n"}, {"a", "b"}},
      {{"a\n\nb"}, {"a", "", "b"}},
      {{"\r\n\r\n"}, {"", ""}},
      {{""}, {}},
  };
  for (const auto& row : rows) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    // Copies the line, since the view's buffer is cleared right after the call.
    const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    for (const std::string& block : row.blocks) splitter.Feed(block, sink);
    splitter.Finish(sink);
    EXPECT_EQ(row.lines, lines);
  }
}

}  // namespace
}  // namespace sequelle
