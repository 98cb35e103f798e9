// ffmpeg's output stream split into lines and classified: never crashes, a report always names
// a file, and the decoded lines are valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helpers/text.h"
#include "merge/line_splitter.h"
#include "merge/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sequelle;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LineSplitter splitter;
  PendingError pending;
  bool reported = false;
  const auto onLine = [&](std::string_view raw) {
    if (raw.find_first_of("\r\n") != std::string_view::npos) std::abort();
    const std::string line = DecodeUtf8Lossy(raw);
    if (!IsValidUtf8(line)) std::abort();
    if (reported) return;
    if (ClassifyOutputLine(line, pending)) {
      reported = true;
      if (pending.file.empty() || !pending.code) std::abort();
    }
  };
  // Fed in two blocks, so line ends split across reads are covered too.
  splitter.Feed(bytes.substr(0, size / 2), onLine);
  splitter.Feed(bytes.substr(size / 2), onLine);
  splitter.Finish(onLine);
  return 0;
}
