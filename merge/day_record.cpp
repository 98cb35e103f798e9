/*
 * Checks whether a source is already in a day file's record, and builds the record the file has
 * after an append. Neither function changes its arguments.
 */
#include "merge/day_record.h"

#include <algorithm>
#include <utility>

namespace sequelle {

bool HoldsSegment(const DayRecord& record, const std::string& name, std::int64_t size, const std::string& digest,
                  FileIdentity identity, std::int64_t modifiedNanoseconds) {
  return std::any_of(record.segments.begin(), record.segments.end(), [&](const RecordedSegment& segment) {
    // An identity left at its default does not count, or two unknown ones would pass for the same
    // file.
    return segment.size == size && segment.digest == digest &&
           (segment.name == name || (identity != FileIdentity{} && segment.identity == identity &&
                                     segment.modifiedNanoseconds == modifiedNanoseconds));
  });
}

DayRecord Appended(const DayRecord& old, Ticks oldDuration, const DayRecord& added) {
  DayRecord record;
  // Old segments without a creation time leave it unset, so the first segment's start keeps
  // standing for it.
  record.creation = old.segments.empty() && !old.creation ? added.creation : old.creation;
  record.segments.reserve(old.segments.size() + added.segments.size());
  record.segments.insert(record.segments.end(), old.segments.begin(), old.segments.end());
  for (RecordedSegment segment : added.segments) {
    segment.offset += oldDuration;
    record.segments.push_back(std::move(segment));
  }
  return record;
}

}  // namespace sequelle
