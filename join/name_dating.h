// What a recording's file name says about when it was recorded.
#pragma once

#include <optional>

#include "helpers/date_time.h"

namespace sequelle {

// What a file name says about its recording start time.
struct NameDating {
  enum class Kind {
    kNoTime,       // the name carries no start time
    kTime,         // `start` holds the start time
    kInvalidTime,  // the name has a date form, but no such time exists (or it is past 9999)
  };
  Kind kind = Kind::kNoTime;
  LocalDateTime start;               // on the local wall clock
  std::optional<LocalDateTime> end;  // where the recording ends, when the name says
  // Read from an instant (seconds since 1970) rather than from a wall-clock time: the zone it
  // is dated in decides its day and hour.
  bool fromInstant = false;
};

}  // namespace sequelle
