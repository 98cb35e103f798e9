// Whether a merge's output, or a repaired segment, really holds what went into it. ffmpeg's
// stream copy reports success for many broken results (formats mixed in one file, a trailer
// that could not be written), and untrunc for partial repairs: a source is retired only when
// its recording is provably in a day file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/result.h"
#include "media/media_probe.h"
#include "merge/concat.h"
#include "platform/fs.h"

namespace sequelle {

// What each file of the run holds, probed once and kept.
class MediaCatalog {
 public:
  // The probe of `path`, from the first call on; an error when it cannot be read as media.
  const Result<MediaInfo>& Probe(const std::string& path);
  // The SegmentDigest of `path`, from the first call on.
  const Result<std::string>& Digest(const std::string& path);
  // Probes and digests every path not known yet, or changed since it was read, on as many
  // threads as there are cores: a day of a thousand short segments is read in a fraction of the
  // time. With `keepGoing`, stops starting files once it gives false (what was not read stays
  // unknown).
  // `versionsNow`, when given, are the versions of `paths` (in order) that the caller has just
  // read: a known file is then not read again to see whether it changed.
  void ProbeAll(const std::vector<std::string>& paths, const std::function<bool()>& keepGoing = {},
                const std::vector<std::optional<FileVersion>>& versionsNow = {});
  // The version `path` had when ProbeAll last read it: what its probe and digest tell of;
  // nothing when ProbeAll did not read it.
  std::optional<FileVersion> VersionRead(const std::string& path) const {
    const auto found = versions_.find(path);
    return found == versions_.end() ? std::nullopt : found->second;
  }
  // Drops what is known of `path` (a file that was rewritten).
  void Forget(const std::string& path) {
    probes_.erase(path);
    digests_.erase(path);
    versions_.erase(path);
  }
  // Drops what is known of every file but those of `kept`: what a day of a long backlog needed
  // is not held for the rest of the run.
  void ForgetAllBut(const std::vector<std::string>& kept);
  // Takes over what `other` read (another catalog that read ahead), keeping its own where both
  // read a file.
  void Absorb(MediaCatalog&& other);

 private:
  std::map<std::string, Result<MediaInfo>> probes_;
  std::map<std::string, Result<std::string>> digests_;
  // The version each file had before ProbeAll read it.
  std::map<std::string, std::optional<FileVersion>> versions_;
};

// True when `merged` holds the streams of `input` as a merge maps them (every video stream, then
// every audio stream, then the subtitles): equal formats, except the audio of a merge that
// re-encoded it to AAC. Data streams are left out on both sides: a merge
// does not carry them, and an MP4 day file shows its chapters as one.
bool HoldsStreamsOf(const MediaInfo& merged, const MediaInfo& input, AudioHandling audio);
// True when a stream-copy merge of the two carries the same streams with equal parameters.
bool SameCarriedStreams(const MediaInfo& a, const MediaInfo& b);

// How much of its recording a file holds: its duration; for a file cut short, where its readable
// data ends (where a merge stops reading it), else where its data ends.
Ticks HeldDuration(const MediaInfo& info);
// How long a file lasts in a merge, where the concat demuxer puts the next file: its duration,
// or, for a file whose lost samples a merge stops before (its outpoint), that point.
Ticks PlacedDuration(const MediaInfo& info);

// What a check found wrong with a merged file.
struct MergeFlaw {
  std::string text;  // what did not match, as a short text
  // When the result ends before its inputs do: the input inside which it ends (the first whose
  // end it does not reach), which is the one that broke the merge; empty otherwise.
  std::string endsInside;
  bool operator==(const MergeFlaw&) const = default;
};

// Nothing when the file at `target` is whole (its data reaches where its container says it
// ends), holds the streams of every input that could be probed, and lasts at least their summed
// HeldDuration less half the shortest one, in its header and in the data of each video and
// audio stream; otherwise what did not match. An input that cannot be probed is left out of
// the check (its source must not be retired on it); when none can, the result does not count.
std::optional<MergeFlaw> CheckMergedFile(const std::string& target, const std::vector<std::string>& inputs,
                                         AudioHandling audio, MediaCatalog& catalog);

// Nothing when the repaired copy opens, is whole, holds the streams of the reference, and is at least
// kMinimumRepairedShare of the broken file's size (a partial repair keeps far less); otherwise
// why it does not count.
std::optional<std::string> CheckRepairedCopy(const std::string& copy, const std::string& broken,
                                             const std::string& reference, MediaCatalog& catalog);

inline constexpr double kMinimumRepairedShare = 0.9;

}  // namespace sequelle
