/*
 * Carries an unfinished line and a trailing CR from one Feed to the next, until Finish.
 */
#include "merge/line_splitter.h"

namespace sequelle {

void LineSplitter::Feed(std::string_view bytes, const LineSink& sink) {
  for (char c : bytes) {
    // The CR already delivered the line; otherwise "a\r\nb" would give "a", "", "b".
    if (c == '\n' && afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      continue;
    }
    afterCarriageReturn_ = c == '\r';
    if (c == '\r' || c == '\n') {
      sink(partial_);
      partial_.clear();
    } else {
      partial_ += c;
    }
  }
}

void LineSplitter::Finish(const LineSink& sink) {
  // After "a\n" nothing is left, so no empty line follows.
  if (!partial_.empty()) sink(partial_);
  partial_.clear();
  afterCarriageReturn_ = false;
}

}  // namespace sequelle
