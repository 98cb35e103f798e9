// libavformat reading through a FileReader the caller opened: one open of the file serves its
// version, its probe and its digest.
#pragma once

#include <cstdint>

#include "media/libav_loader.h"
#include "platform/file_io.h"

namespace sequelle {

// An AVIOContext over `file`, from its start; get() is null when libavformat could not make one.
// The file must outlive it.
class ReaderIo {
 public:
  ReaderIo(const LibavLibrary& av, FileReader& file);
  ReaderIo(const ReaderIo&) = delete;
  ReaderIo& operator=(const ReaderIo&) = delete;
  ~ReaderIo();
  AVIOContext* get() const { return io_; }

 private:
  static constexpr int kBufferSize = 32 * 1024;
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const LibavLibrary& av_;
  FileReader& file_;
  AVIOContext* io_ = nullptr;
  std::int64_t position_ = 0;
};

}  // namespace sequelle
