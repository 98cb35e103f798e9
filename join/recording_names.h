// What a recording's file name, and for some recorders the folders above it, say of it: when it
// began (and ended), and which camera or channel wrote it. Cameras and recorders name their
// files in many ways; each way is one form, read only where it fits exactly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/regex.h"
#include "helpers/result.h"
#include "join/name_dating.h"

namespace sequelle {

struct RecordingName {
  NameDating dating;    // kNoTime when no form fits, or when forms that fit disagree
  std::string camera;   // the camera a form names; "" when it names none
  std::string channel;  // the channel number a form names ("01", "7"); "" when it names none
};

// A user's own form (--name-pattern): a regular expression matched against the whole file name
// without its last extension, whose named groups yyyy, MM and dd give the date (required), HH,
// mm and ss the time (0 when absent), and camera and channel what they say.
class NamePattern {
 public:
  // The pattern, or why it cannot be one: it does not compile, or it lacks yyyy, MM or dd.
  static Result<NamePattern> Make(std::string_view pattern);
  // The start the pattern reads from `stem`; kNoTime when it does not match, kInvalidTime when
  // its numbers make no real date and time.
  RecordingName Read(std::string_view stem) const;

 private:
  explicit NamePattern(std::shared_ptr<const Regex> regex) : regex_(std::move(regex)) {}
  std::shared_ptr<const Regex> regex_;
};

// Reads a recording's name. `stem` is the file name without its last extension; `folders` are
// the names of the folders above it, the nearest first (a few are enough). The two forms of
// JoinWorker::ParseDateTimeFromFileName come first, as they are, with the channel of their
// two-digit prefix; then `own`, when given; then the further forms of cameras and recorders
// (each listed in the README), of which exactly one reading must fit, on a real calendar day.
RecordingName ReadRecordingName(std::string_view stem, const std::vector<std::string_view>& folders,
                                const NamePattern* own = nullptr);

// True for a folder whose name says when or where in a recorder's store, not which camera: a
// date (2024-07-18, 20240718), an hour (08, 2024071808), a channel store of digits (001), or a
// recorder's "dav" folder. Such folders are no part of a camera's name.
bool IsTimeOrStoreFolder(std::string_view name);

}  // namespace sequelle
