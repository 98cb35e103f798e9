// A writer of the tests: grows a recording the way a camera, an upload or a sync tool does, in
// stages that the test lets it write one at a time, so that the tool meets a file in motion at
// a chosen point. Only what tests use.
//
//   sequelle_test_writer SOURCE TARGET CONTROL [--index-last] [--close-between] BYTES...
//
// Writes SOURCE's bytes into TARGET up to each BYTES in turn; after each stage k it prints
// "wrote k" and waits until the file CONTROL/go<k> exists. After the last stage it writes the
// rest, prints "done" and ends. --index-last: SOURCE is an MP4 whose index follows its data;
// the mdat box's size reads 0 ("up to the end of the file") until the end, as a camera leaves it
// while it records. --close-between: the file is closed between stages (a writer on another
// machine, whom no open handle shows); otherwise it stays open for writing throughout.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the top-level mdat box starts; npos when there is none.
std::size_t FindMdat(const std::string& bytes) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t length = BigEndian32(bytes, at);
    if (bytes.compare(at + 4, 4, "mdat") == 0) return at;
    if (length < 8) break;
    at += length;
  }
  return std::string::npos;
}

int Fail(const std::string& why) {
  std::cerr << "sequelle_test_writer: " << why << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail("usage: SOURCE TARGET CONTROL [--index-last] [--close-between] BYTES...");
  const std::string target = argv[2];
  const std::filesystem::path control = PathOf(argv[3]);
  bool indexLast = false;
  bool closeBetween = false;
  std::vector<std::size_t> stages;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index-last") {
      indexLast = true;
    } else if (arg == "--close-between") {
      closeBetween = true;
    } else {
      stages.push_back(std::stoull(arg));
    }
  }
  std::ifstream in(PathOf(argv[1]), std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return Fail("cannot read the source");
  std::string live = source;
  const std::size_t mdat = indexLast ? FindMdat(source) : std::string::npos;
  if (indexLast && mdat == std::string::npos) return Fail("the source has no mdat box");
  if (mdat != std::string::npos) live.replace(mdat, 4, 4, '\0');

  std::fstream out(PathOf(target), std::ios::binary | std::ios::out | std::ios::trunc);
  std::size_t written = 0;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    const std::size_t end = std::min(stages[k], live.size());
    if (!out.is_open()) out.open(PathOf(target), std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
    if (end > written) out.write(live.data() + written, static_cast<std::streamsize>(end - written));
    out.flush();
    if (!out) return Fail("cannot write the target");
    written = std::max(written, end);
    if (closeBetween) out.close();
    std::cout << "wrote " << k + 1 << std::endl;
    const std::filesystem::path go = control / ("go" + std::to_string(k + 1));
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!out.is_open()) out.open(PathOf(target), std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
  out.write(live.data() + written, static_cast<std::streamsize>(live.size() - written));
  // The last step of a recording: the real size of its data, written over the 0.
  if (mdat != std::string::npos) {
    out.seekp(static_cast<std::streamoff>(mdat));
    out.write(source.data() + mdat, 4);
  }
  out.close();
  if (!out) return Fail("cannot finish the target");
  std::cout << "done" << std::endl;
  return 0;
}
