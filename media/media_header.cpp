/*
 * Opens the file once, lets its head choose the parser, ISO media tested first, and hands that
 * parser the open file.
 */
#include "media/media_header.h"

#include <string_view>

#include "media/iso_media_header.h"
#include "media/matroska_header.h"
#include "media/media_file.h"

namespace sequelle {

Result<MediaInfo> ReadMediaHeader(const std::string& path) {
  Result<MediaFile> file = MediaFile::Open(path, kMediaHeadLength);
  if (!file) return file.error();
  // Views bytes owned by `file`, so it must not outlive it.
  const std::string_view head = file.value().head();
  if (LooksLikeIsoMedia(head)) return ReadIsoMediaHeader(file.value());
  if (LooksLikeMatroska(head)) return ReadMatroskaHeader(file.value());
  return MakeError("neither MP4, MOV nor Matroska");
}

}  // namespace sequelle
