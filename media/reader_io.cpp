/*
 * Lets libavformat pull bytes through callbacks that recover the ReaderIo from the opaque pointer.
 * Read and Seek share position_, which alone decides where the next read starts.
 */
#include "media/reader_io.h"

#include <cstdio>

namespace sequelle {

ReaderIo::ReaderIo(const LibavLibrary& av, FileReader& file) : av_(av), file_(file) {
  auto* buffer = static_cast<unsigned char*>(av.malloc(kBufferSize));
  if (buffer != nullptr) io_ = av.avio_alloc_context(buffer, kBufferSize, 0, this, &Read, nullptr, &Seek);
  // Without a context nobody else owns the buffer, so it is released here.
  if (io_ == nullptr) av.free(buffer);
}

ReaderIo::~ReaderIo() {
  if (io_ == nullptr) return;
  // avio_context_free leaves the buffer alone, and io_ is null after it, so the buffer goes first.
  av_.free(io_->buffer);  // the context may have swapped its buffer for another
  av_.avio_context_free(&io_);
}

int ReaderIo::Read(void* opaque, uint8_t* buffer, int size) {
  auto& self = *static_cast<ReaderIo*>(opaque);
  const Result<size_t> got = self.file_.ReadAt(self.position_, reinterpret_cast<char*>(buffer), size);
  if (!got) return AVERROR(EIO);
  // libavformat expects AVERROR_EOF at the end, not 0.
  if (got.value() == 0) return AVERROR_EOF;
  self.position_ += static_cast<std::int64_t>(got.value());
  return static_cast<int>(got.value());
}

int64_t ReaderIo::Seek(void* opaque, int64_t offset, int whence) {
  auto& self = *static_cast<ReaderIo*>(opaque);
  // A size query leaves position_ unmoved.
  if ((whence & AVSEEK_SIZE) != 0) return self.file_.Size();
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += self.position_;
      break;
    case SEEK_END:
      offset += self.file_.Size();
      break;
    default:
      return AVERROR(EINVAL);
  }
  // From position 100, SEEK_CUR with -40 gives 60; with -140 it fails and position_ stays 100.
  if (offset < 0) return AVERROR(EINVAL);
  self.position_ = offset;
  return offset;
}

}  // namespace sequelle
