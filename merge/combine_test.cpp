// What a stream reader notes of ffmpeg's lines, read from a real pipe.
#include "merge/combine.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace sequelle {
namespace {

// Hands `text` to HandleStreamAsync through a pipe; `state` notes what it saw.
void ReadThroughPipe(const std::string& text, MergeRunState& state) {
  Result<PipeReader> reader = PipeHolding(text);
  ASSERT_TRUE(reader.ok()) << reader.error().text;
  HandleStreamAsync(reader.value(), state);
}

TEST(StreamReader, NotesEveryLineThatSaysTheOutputCouldNotBeWritten) {
  // ffmpeg ends such runs with exit code 0 all the same: only these lines tell.
  const struct {
    std::string line;
    bool writeFailed;
    bool codecUnsupported;
    bool outOfSpace = false;  // the disk, or the user's quota, is full
  } rows[] = {
      {"av_interleaved_write_frame(): No space left on device", true, false, true},
      {"Error writing trailer of /out/18.mkv.tmp: Invalid argument", true, false},
      {"[matroska @ 0x55] Error submitting a packet to the muxer: Input/output error", true, false},
      {"/out/18.mkv.tmp: Disk quota exceeded", true, false, true},
      {"Error writing trailer of /out/18.mkv.tmp: No space left on device", true, false, true},
      {"[mp4 @ 0x55] Application provided invalid, non monotonically increasing dts: File too large", true, false},
      {"[mp4 @ 0x1] Could not find tag for codec pcm_alaw in stream #1, codec not currently supported in container",
       false, true},
      {"frame=   30 fps=0.0 q=-1.0 Lsize=     102kB time=00:00:06.17 bitrate= 135.0kbits/s speed=2.38e+03x", false,
       false},
      {"[matroska @ 0x55] Non-monotonous DTS in output stream 0:1; previous: 2048, current: 2000", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // On a line of its own and between others, ended by LF or by CR as progress lines are.
    for (const std::string& text : {row.line + "\n", "frame=1 size=1kB\r" + row.line + "\r" + "after\n"}) {
      MergeRunState state;
      ReadThroughPipe(text, state);
      EXPECT_EQ(row.writeFailed, state.OutputWriteFailed.load());
      EXPECT_EQ(row.codecUnsupported, state.CodecUnsupported.load());
      EXPECT_EQ(row.outOfSpace, state.OutputOutOfSpace.load());
      EXPECT_EQ(1, state.OpenReaders.load());
    }
  }
}

}  // namespace
}  // namespace sequelle
