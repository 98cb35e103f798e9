// Splits a byte stream into lines at CR, LF or CR LF, the way ffmpeg's output is read: a
// progress update ended by a bare CR is a line of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sequelle {

class LineSplitter {
 public:
  using LineSink = std::function<void(std::string_view line)>;

  // Feeds the next block of bytes; hands every completed line to `sink`, without its end.
  void Feed(std::string_view bytes, const LineSink& sink);
  // Ends the stream: hands over a last line that had no line end.
  void Finish(const LineSink& sink);

 private:
  std::string partial_;
  bool afterCarriageReturn_ = false;  // an LF right after a CR belongs to the same line end
};

}  // namespace sequelle
