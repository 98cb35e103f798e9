// The progress line on arbitrary ffmpeg output: never crashes, writes no line end, and
// writes something exactly when it says so.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "merge/progress.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sequelle;
  const std::string line(reinterpret_cast<const char*>(data), size);
  for (const bool shown : {false, true}) {
    CapturingConsole console;
    const int outcome = TryPrintProgress(line, shown, console);
    const std::string text = console.Text();
    if (outcome < 0 || outcome > 2) std::abort();
    if ((outcome == 0) != text.empty()) std::abort();
    if (text.find('\n') != std::string::npos) std::abort();
  }
  (void)ToTimeSpan(line);
  (void)ToSize(line);
  (void)ToSpeed(line);
  return 0;
}
