// Big-endian fields read from a span of bytes, for the container readers. A read past the end
// gives zeros and marks the reader short, so a parser reads a whole structure and checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sequelle {

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t Unsigned(std::size_t width) {  // `width` bytes, at most 8
    if (width > remaining()) {
      short_ = true;
      position_ = bytes_.size();
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[position_ + i]);
    position_ += width;
    return value;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Unsigned(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
  std::uint32_t U24() { return static_cast<std::uint32_t>(Unsigned(3)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
  std::uint64_t U64() { return Unsigned(8); }
  // The next `count` bytes; "" (and short) when fewer remain.
  std::string_view Bytes(std::uint64_t count) {
    if (count > remaining()) {
      short_ = true;
      position_ = bytes_.size();
      return {};
    }
    const std::string_view taken = bytes_.substr(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return taken;
  }
  void Skip(std::uint64_t count) { (void)Bytes(count); }

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  std::string_view rest() const { return bytes_.substr(position_); }
  bool ok() const { return !short_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool short_ = false;
};

}  // namespace sequelle
