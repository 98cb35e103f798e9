// UTF-8 text helpers.
#pragma once

#include <string>
#include <string_view>

namespace sequelle {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// Ordinal comparison that ignores letter case: each code point compared after its simple
// upper-case mapping. Bytes that are not valid UTF-8 are compared as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace sequelle
