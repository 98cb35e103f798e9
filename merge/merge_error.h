// The two errors in ffmpeg's output that a merge acts on: skip, repair or give up.
#pragma once

#include <string>
#include <string_view>

namespace sequelle {

enum class MergeErrorCode {
  kFileOpenError,     // ffmpeg could not open an input file
  kMoovAtomNotFound,  // it could not, and said just before that a moov atom was missing
};

// The code as the console shows it: "FILE_OPEN_ERROR" or "moov_atom_not_found".
std::string_view MergeErrorCodeText(MergeErrorCode code);

struct MergeError {
  MergeErrorCode code = MergeErrorCode::kFileOpenError;
  std::string file;  // the input as ffmpeg named it
};

}  // namespace sequelle
