#include "merge/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "media/segment_digest.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace sequelle {
namespace {

double Seconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

const Result<MediaInfo>& MediaCatalog::Probe(const std::string& path) {
  auto found = probes_.find(path);
  if (found == probes_.end()) found = probes_.emplace(path, ProbeMedia(path)).first;
  return found->second;
}

const Result<std::string>& MediaCatalog::Digest(const std::string& path) {
  auto found = digests_.find(path);
  if (found == digests_.end()) found = digests_.emplace(path, SegmentDigest(path)).first;
  return found->second;
}

void MediaCatalog::ForgetAllBut(const std::vector<std::string>& kept) {
  MediaCatalog keep;
  for (const std::string& path : kept) {
    if (auto probe = probes_.extract(path)) keep.probes_.insert(std::move(probe));
    if (auto digest = digests_.extract(path)) keep.digests_.insert(std::move(digest));
    if (auto version = versions_.extract(path)) keep.versions_.insert(std::move(version));
  }
  *this = std::move(keep);
}

void MediaCatalog::Absorb(MediaCatalog&& other) {
  probes_.merge(other.probes_);
  digests_.merge(other.digests_);
  versions_.merge(other.versions_);
}

void MediaCatalog::ProbeAll(const std::vector<std::string>& paths, const std::function<bool()>& keepGoing,
                            const std::vector<std::optional<FileVersion>>& versionsNow) {
  std::vector<const std::string*> unknown;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // A file read earlier in the run may have been changed, replaced or retired since (by
    // another run that held its day): only what it holds now counts.
    if (const auto known = versions_.find(path);
        known != versions_.end() && known->second != (i < versionsNow.size() ? versionsNow[i] : VersionOf(path))) {
      Forget(path);
    }
    if (!probes_.contains(path) || !digests_.contains(path)) unknown.push_back(&path);
  }
  struct Found {
    std::optional<FileVersion> version;
    std::optional<Result<MediaInfo>> probe;
    std::optional<Result<std::string>> digest;
  };
  std::vector<Found> found(unknown.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < unknown.size() && (!keepGoing || keepGoing()); i = next++) {
      // One open serves the version, the probe and the digest: each open is a system call (and
      // half a millisecond under Wine). The version is taken before reading, so that a change
      // while the file is read shows as one.
      Result<FileReader> file = FileReader::Open(*unknown[i]);
      if (!file) {
        const Error failed = MakeError(*unknown[i] + "：" + file.error().text);
        found[i].probe = Result<MediaInfo>(failed);
        found[i].digest = Result<std::string>(failed);
        continue;
      }
      found[i].version = file.value().Version();
      found[i].probe = ProbeMedia(*unknown[i], file.value());
      found[i].digest = SegmentDigest(*unknown[i], file.value());
    }
  };
  {
    // As many readers as the processors this process may use (a NAS's two, a container's share):
    // each is a thread with a heap arena of its own.
    const unsigned cores = UsableProcessors();
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < cores && i < unknown.size(); ++i) helpers.emplace_back(work);
    work();
  }
  for (size_t i = 0; i < unknown.size(); ++i) {
    if (!found[i].probe) continue;  // not started before `keepGoing` said stop
    probes_.insert_or_assign(*unknown[i], std::move(*found[i].probe));
    digests_.insert_or_assign(*unknown[i], std::move(*found[i].digest));
    versions_.insert_or_assign(*unknown[i], found[i].version);
  }
}

namespace {

// The streams a merge carries: a data stream is none (the default stream selection leaves a
// camera's data track out, and an MP4 day file shows its chapters as one).
std::vector<size_t> CarriedStreamIndexes(const MediaInfo& info) {
  std::vector<size_t> carried;
  for (size_t i = 0; i < info.streams.size(); ++i) {
    if (info.streams[i].kind != StreamKind::kData) carried.push_back(i);
  }
  return carried;
}

std::vector<const StreamFormat*> CarriedStreams(const MediaInfo& info) {
  std::vector<const StreamFormat*> carried;
  for (const size_t i : CarriedStreamIndexes(info)) carried.push_back(&info.streams[i]);
  return carried;
}

}  // namespace

// The places of the carried streams as a merge maps them: the video streams, then the audio,
// then the subtitles, each kind in the file's order.
std::vector<size_t> MappedStreamIndexes(const MediaInfo& info) {
  std::vector<size_t> indexes = CarriedStreamIndexes(info);
  const auto rank = [&](size_t i) {
    const StreamKind kind = info.streams[i].kind;
    return kind == StreamKind::kVideo ? 0 : kind == StreamKind::kAudio ? 1 : kind == StreamKind::kSubtitle ? 2 : 3;
  };
  std::stable_sort(indexes.begin(), indexes.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
  return indexes;
}

std::vector<const StreamFormat*> MappedStreams(const MediaInfo& info) {
  std::vector<const StreamFormat*> streams;
  for (const size_t i : MappedStreamIndexes(info)) streams.push_back(&info.streams[i]);
  return streams;
}

bool HoldsStreamsOf(const MediaInfo& merged, const MediaInfo& input, AudioHandling audio) {
  const std::vector<const StreamFormat*> outs = MappedStreams(merged);
  const std::vector<const StreamFormat*> ins = MappedStreams(input);
  if (outs.size() != ins.size()) return false;
  for (size_t i = 0; i < outs.size(); ++i) {
    const StreamFormat& out = *outs[i];
    const StreamFormat& in = *ins[i];
    if (out.kind != in.kind) return false;
    if (out.kind == StreamKind::kAudio && audio == AudioHandling::kTranscodeToAac) {
      if (out.codec != "aac") return false;
    } else if (!(out == in)) {
      return false;
    }
  }
  return true;
}

bool SameCarriedStreams(const MediaInfo& a, const MediaInfo& b) {
  // The concat demuxer takes each file's streams by their place: the order counts here.
  const std::vector<const StreamFormat*> as = CarriedStreams(a);
  const std::vector<const StreamFormat*> bs = CarriedStreams(b);
  return std::equal(as.begin(), as.end(), bs.begin(), bs.end(),
                    [](const StreamFormat* x, const StreamFormat* y) { return *x == *y; });
}

Ticks HeldDuration(const MediaInfo& info) {
  if (info.readableUntil) return *info.readableUntil;
  return info.cutShort.empty() ? info.duration : info.dataEnd;
}

Ticks PlacedDuration(const MediaInfo& info) { return info.readableUntil.value_or(info.duration); }

namespace {

std::string_view KindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kVideo:
      return "视频";
    case StreamKind::kAudio:
      return "音频";
    default:
      return "数据";
  }
}

}  // namespace

std::optional<MergeFlaw> CheckMergedFile(const std::string& target, const std::vector<std::string>& inputs,
                                         AudioHandling audio, MediaCatalog& catalog) {
  std::vector<std::pair<const std::string*, const MediaInfo*>> known;
  for (const std::string& input : inputs) {
    // One that cannot be probed was read by ffmpeg all the same; what it holds is not known.
    if (const Result<MediaInfo>& probed = catalog.Probe(input)) known.emplace_back(&input, &probed.value());
  }
  // Nothing to hold the result against: it proves nothing, and nothing may be retired on it.
  if (known.empty()) return MergeFlaw{"无法读取任何一个输入文件，无法校验合并结果", ""};
  const Result<MediaInfo> merged = ProbeMedia(target);
  if (!merged) return MergeFlaw{"合并后的文件无法读取（" + merged.error().text + "）", ""};
  if (!merged.value().cutShort.empty()) return MergeFlaw{"合并后的文件不完整（" + merged.value().cutShort + "）", ""};
  Ticks total{0};
  std::optional<Ticks> shortest;
  for (const auto& [input, probed] : known) {
    const MediaInfo& info = *probed;
    if (!HoldsStreamsOf(merged.value(), info, audio)) {
      return MergeFlaw{"合并后的文件（" + FormatSummary(merged.value()) + "）不含 " + *input + " 的流（" +
                           FormatSummary(info) + "）",
                       ""};
    }
    // A segment cut short is merged for what it holds.
    const Ticks held = HeldDuration(info);
    total += held;
    shortest = shortest ? std::min(*shortest, held) : held;
  }
  // Stream copy keeps every packet, so the result lasts as long as its parts; half of the
  // shortest input absorbs the rounding at the joins (AAC priming, a last frame's duration)
  // and still tells a missing segment, or a missing end, apart.
  const Ticks tolerance = *shortest / 2;
  // A merge that ends early ends inside the input that broke it (a damaged packet makes the
  // concat demuxer stop there and drop every later input): the first whose end it does not
  // reach, by as much as a join can lose.
  const auto endsInside = [&](Ticks reach, std::optional<size_t> carried) {
    const Ticks slack = std::min(tolerance, Ticks(std::chrono::milliseconds(250)));
    Ticks start{0};
    for (const auto& [input, probed] : known) {
      // Where the input ends in the result: as a whole, or in the one stream that fell short.
      Ticks end = start + HeldDuration(*probed);
      if (carried) {
        const std::vector<size_t> streams = MappedStreamIndexes(*probed);
        if (*carried < streams.size()) end = start + std::min(HeldDuration(*probed), probed->streamEnds[streams[*carried]]);
      }
      if (end > reach + slack) return *input;
      start += HeldDuration(*probed);
    }
    return *known.back().first;
  };
  if (merged.value().duration < total - tolerance) {
    return MergeFlaw{fmt::format("合并后的文件时长为 {:.3f} 秒，输入共 {:.3f} 秒", Seconds(merged.value().duration),
                                 Seconds(total)),
                     endsInside(merged.value().duration, std::nullopt)};
  }
  // The header may promise what the data does not hold. Each stream must reach as far as it
  // does in the last input: the concat demuxer puts that input where the others end.
  const MediaInfo& last = *known.back().second;
  const std::vector<size_t> lastStreams = MappedStreamIndexes(last);
  const std::vector<size_t> mergedStreams = MappedStreamIndexes(merged.value());
  for (size_t k = 0; k < mergedStreams.size() && k < lastStreams.size(); ++k) {
    const size_t i = mergedStreams[k];
    const StreamKind kind = merged.value().streams[i].kind;
    if (kind != StreamKind::kVideo && kind != StreamKind::kAudio) continue;
    const Ticks earlier = std::max(Ticks(0), HeldDuration(last) - last.streamEnds[lastStreams[k]]);
    const Ticks expected = total - earlier;
    if (merged.value().streamEnds[i] < expected - tolerance) {
      return MergeFlaw{fmt::format("合并后的文件中{}数据只到 {:.3f} 秒，应到 {:.3f} 秒", KindName(kind),
                                   Seconds(merged.value().streamEnds[i]), Seconds(expected)),
                       // A stream whose end the last seconds did not show ends somewhere before them.
                       merged.value().streamEnds[i] > Ticks(0) ? endsInside(merged.value().streamEnds[i], k) : ""};
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckRepairedCopy(const std::string& copy, const std::string& broken,
                                             const std::string& reference, MediaCatalog& catalog) {
  const Result<MediaInfo> repaired = ProbeMedia(copy);
  if (!repaired) return "修复后的文件无法读取（" + repaired.error().text + "）";
  if (!repaired.value().cutShort.empty()) return "修复后的文件不完整（" + repaired.value().cutShort + "）";
  if (const Result<MediaInfo>& model = catalog.Probe(reference);
      model && !HoldsStreamsOf(repaired.value(), model.value(), AudioHandling::kCopy)) {
    return "修复后的文件（" + FormatSummary(repaired.value()) + "）与参考文件（" + FormatSummary(model.value()) +
           "）的流不同";
  }
  const std::optional<std::int64_t> copySize = FileLength(copy);
  const std::optional<std::int64_t> brokenSize = FileLength(broken);
  if (copySize && brokenSize && *brokenSize > 0 &&
      static_cast<double>(*copySize) < kMinimumRepairedShare * static_cast<double>(*brokenSize)) {
    return fmt::format("修复后的文件只有原文件大小的 {}%", *copySize * 100 / *brokenSize);
  }
  return std::nullopt;
}

}  // namespace sequelle
