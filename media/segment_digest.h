// A short fingerprint of a recording: enough to tell whether a day file already holds it,
// without reading gigabytes.
#pragma once

#include <string>

#include "helpers/result.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {

// The SHA-256, in 64 lower-case hex digits, of the file's first 64 KiB followed by its last
// 64 KiB; of the whole file, once, when it is 128 KiB or smaller. Reads at most 128 KiB, hashes
// with libcrypto (loaded on first use). Fails with "path：reason" when the file cannot be opened
// or read, and when libcrypto cannot be loaded.
Result<std::string> SegmentDigest(const std::string& path);
// The same, reading `file` (the file at `path`, opened already).
Result<std::string> SegmentDigest(const std::string& path, FileReader& file);

}  // namespace sequelle
