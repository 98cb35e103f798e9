/*
 * Walks byte strings one code point at a time on top of utf8proc, and decodes percent escapes
 * separately, byte by byte. The UTF-8 functions share one stepping helper that reports an invalid
 * byte as -1 with length 1. Each caller decides what that means: replace it, reject the text, or
 * compare the raw byte.
 */
#include "helpers/text.h"

#include <utf8proc.h>

namespace sequelle {
namespace {

// The next code point of `text` at `pos`, or -1 for a byte that starts no valid sequence;
// `length` gets the bytes taken (1 for an invalid byte).
utf8proc_int32_t NextCodePoint(std::string_view text, size_t pos, size_t& length) {
  utf8proc_int32_t codePoint = -1;
  const utf8proc_ssize_t taken = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &codePoint);
  if (taken <= 0) {
    // A length of 1 keeps the callers' loops moving past a bad byte; 0 would make them spin
    // forever.
    length = 1;
    return -1;
  }
  length = static_cast<size_t>(taken);
  return codePoint;
}

}  // namespace

std::string DecodeUtf8Lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      text += bytes[pos++];
      continue;
    }
    size_t length = 0;
    if (NextCodePoint(bytes, pos, length) < 0) {
      // One replacement per rejected byte: a three-byte character cut to E2 82 becomes two U+FFFD.
      text += "\xEF\xBF\xBD";
    } else {
      text.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return text;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t length = 0;
    if (NextCodePoint(bytes, pos, length) < 0) return false;
    pos += length;
  }
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    size_t lengthA = 0;
    size_t lengthB = 0;
    const utf8proc_int32_t codeA = NextCodePoint(a, i, lengthA);
    const utf8proc_int32_t codeB = NextCodePoint(b, j, lengthB);
    // An invalid byte equals only the same byte, never a valid character.
    if (codeA < 0 || codeB < 0) {
      if (a.substr(i, lengthA) != b.substr(j, lengthB)) return false;
    } else if (codeA != codeB && utf8proc_toupper(codeA) != utf8proc_toupper(codeB)) {
      return false;
    }
    i += lengthA;
    j += lengthB;
  }
  // Both must be used up, or "abc" would equal "abcd".
  return i == a.size() && j == b.size();
}

std::size_t Utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t length = 0;
  return NextCodePoint(bytes, 0, length) < 0 ? 0 : length;
}

std::optional<std::string> PercentDecoded(std::string_view encoded) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex(encoded[i + 1]);
    const int low = hex(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%E4" gives 14 * 16 + 4 = 228, a single byte, so the result need not be valid UTF-8.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

}  // namespace sequelle
