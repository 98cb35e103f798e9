// The SHA-256 digest that a downloaded package must match.
#pragma once

#include <string>

#include "helpers/result.h"

namespace sequelle {

// The SHA-256 of a file's contents, in lower-case hex; an error when the file cannot be read or
// libcrypto cannot be loaded.
Result<std::string> Sha256OfFile(const std::string& path);

}  // namespace sequelle
