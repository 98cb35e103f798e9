/*
 * Groups a day's segments by the streams they hold and gives each group the number of a part file.
 * SplitIntoParts reduces the segments to distinct formats, lends unprobed segments a neighbour's
 * format, and asks FitsPart whether a part on disk can take each format before it hands out a new
 * number. PartTargetPath turns such a number into a path, and IsDayFileOf recognises those paths
 * again. Both cut the name with StemAndExtension, so they agree on where the number stands.
 */
#include "join/day_parts.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "merge/verify.h"
#include "platform/fs.h"

namespace sequelle {

namespace {

// Audio an MP4 file cannot hold; the merge re-encodes it to AAC (the container refuses it).
bool Mp4RefusesAudio(const StreamFormat& stream) {
  return stream.kind == StreamKind::kAudio &&
         (stream.codec.starts_with("pcm_") || stream.codec.starts_with("adpcm_") || stream.codec == "g726" ||
          stream.codec == "g723_1" || stream.codec == "g729");
}

}  // namespace

bool FitsPart(const MediaInfo& part, const MediaInfo& segment, std::string_view outputType) {
  if (SameCarriedStreams(part, segment)) return true;
  if (outputType != "mp4") return false;
  // A copy of the segment's format, changed below into what the merged MP4 would hold. The old
  // codec's profile and extradata say nothing about the AAC stream, so they are cleared.
  MediaInfo merged = segment;
  for (StreamFormat& stream : merged.streams) {
    if (!Mp4RefusesAudio(stream)) continue;
    stream.codec = "aac";
    stream.profile.clear();
    stream.extradata.clear();
  }
  // The re-encoded audio's own parameters (AAC's configuration) come from the encoder: the
  // part's are taken for them.
  MediaInfo held = part;
  for (size_t i = 0; i < held.streams.size() && i < merged.streams.size(); ++i) {
    // Only streams that the merge re-encodes borrow from the part. A segment that was AAC already
    // is copied, so its own configuration still has to match.
    if (held.streams[i].kind == StreamKind::kAudio && merged.streams[i].codec == "aac" &&
        segment.streams[i].codec != "aac") {
      merged.streams[i].extradata = held.streams[i].extradata;
      merged.streams[i].profile = held.streams[i].profile;
      merged.streams[i].channelLayout = held.streams[i].channelLayout;
    }
  }
  // What was not borrowed still decides: 8000 Hz A-law does not fit a part with 16000 Hz AAC.
  return SameCarriedStreams(held, merged);
}

std::vector<DayPart> SplitIntoParts(const std::vector<const MediaInfo*>& formats,
                                    const std::vector<const MediaInfo*>& existing, std::string_view outputType) {
  // Each segment's format, as the position of its first segment among the distinct formats.
  std::vector<const MediaInfo*> distinct;
  std::vector<std::optional<size_t>> formatOf(formats.size());
  for (size_t i = 0; i < formats.size(); ++i) {
    if (formats[i] == nullptr) continue;
    const auto same = std::find_if(distinct.begin(), distinct.end(),
                                   [&](const MediaInfo* known) { return SameCarriedStreams(*known, *formats[i]); });
    // Taken before the push_back, which invalidates the iterator. For a new format it equals
    // distinct.size(), the very position the push fills.
    formatOf[i] = static_cast<size_t>(same - distinct.begin());
    if (same == distinct.end()) distinct.push_back(formats[i]);
  }
  // A segment that could not be probed goes with its neighbour: before it, else after it.
  std::optional<size_t> previous;
  // The forward pass leaves only leading gaps, which the backward pass fills: {-, A, -, B, -}
  // becomes {-, A, A, B, B}, then {A, A, A, B, B}.
  for (auto& format : formatOf) format ? previous = format : format = previous;
  std::optional<size_t> next;
  for (auto it = formatOf.rbegin(); it != formatOf.rend(); ++it) *it ? next = *it : *it = next;
  // With no format known, everything goes into one part, even an empty list. Past this branch at
  // least one format exists, so each entry of formatOf has a value and can be dereferenced below.
  if (distinct.empty()) {
    DayPart whole;
    for (size_t i = 0; i < formats.size(); ++i) whole.members.push_back(i);
    if (!existing.empty() && existing[0] == nullptr) whole.number = static_cast<int>(existing.size()) + 1;
    return {whole};
  }

  std::vector<DayPart> parts(distinct.size());
  // Null entries of `existing` count too, so an unusable part keeps its number: with one such day
  // file, the first new format gets 2.
  int nextFree = static_cast<int>(existing.size()) + 1;
  for (size_t f = 0; f < distinct.size(); ++f) {
    const auto onDisk = std::find_if(existing.begin(), existing.end(), [&](const MediaInfo* part) {
      return part != nullptr && FitsPart(*part, *distinct[f], outputType);
    });
    parts[f].number = onDisk != existing.end() ? static_cast<int>(onDisk - existing.begin()) + 1 : nextFree++;
  }
  // parts[f] belongs to distinct[f], and going through i in ascending order keeps the merge order
  // within a part.
  for (size_t i = 0; i < formatOf.size(); ++i) parts[*formatOf[i]].members.push_back(i);
  return parts;
}

namespace {

// "<folder>/18" and ".mkv" of "<folder>/18.mkv"; the extension is empty when the name has none.
std::pair<std::string_view, std::string_view> StemAndExtension(std::string_view target) {
  const size_t dot = target.find_last_of('.');
  const size_t slash = LastSeparator(target);
  // A dot before the last separator belongs to a folder: "/out/cam.v1/all" has no extension. The
  // returned views point into `target`, which must outlive them.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {target, ""};
  return {target.substr(0, dot), target.substr(dot)};
}

}  // namespace

std::string PartTargetPath(const std::string& target, int number) {
  if (number == 1) return target;
  const auto [stem, extension] = StemAndExtension(target);
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

bool IsDayFileOf(const std::string& path, const std::string& target) {
  std::string_view name(path);
  for (std::string_view suffix : {".tmp.swp", ".tmp"}) {
    if (name.ends_with(suffix)) {
      // One suffix at most comes off: "18.mkv.tmp.tmp.swp" leaves "18.mkv.tmp", which is no day
      // file.
      name.remove_suffix(suffix.size());
      break;
    }
  }
  if (name == target) return true;
  // "<stem> (n)<extension>" for a part n of 2 or more.
  const auto [stem, extension] = StemAndExtension(target);
  if (!name.starts_with(stem) || !name.ends_with(extension)) return false;
  name = name.substr(stem.size(), name.size() - stem.size() - extension.size());
  if (!name.starts_with(" (") || !name.ends_with(")")) return false;
  // The two checks above guarantee at least the three characters " ()", so the subtraction cannot
  // wrap.
  const std::string_view number = name.substr(2, name.size() - 3);
  // Accepts just what PartTargetPath writes for 2 and up: no leading zero, and no 1, since part 1
  // has no number. The digits are never converted, so a long run cannot overflow.
  return !number.empty() && number.front() != '0' && number != "1" &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace sequelle
