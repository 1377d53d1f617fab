// A block of bytes that starts as zeros without being written. calloc takes a block this large
// as fresh pages from the system, which cost nothing until touched, so the memory a run never
// uses (most of the card's megabyte, most of DOS's 640 KB, all of a schedule pass's card) is
// never faulted in, cleared or given back page by page. Copies copy the whole block, into the
// block already there when the sizes match.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kv {

class ZeroedBytes {
 public:
  explicit ZeroedBytes(size_t size = 0) : bytes_(allocate(size)), size_(size) {}
  ZeroedBytes(const ZeroedBytes& other) : ZeroedBytes(other.size_) {
    if (size_ != 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
  }
  ZeroedBytes(ZeroedBytes&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  ZeroedBytes& operator=(const ZeroedBytes& other) {
    if (this == &other) return *this;
    if (size_ != other.size_) *this = ZeroedBytes(other.size_);
    if (size_ != 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
    return *this;
  }
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  const uint8_t* begin() const { return bytes_.get(); }
  const uint8_t* end() const { return bytes_.get() + size_; }

  bool operator==(const ZeroedBytes& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data(), other.data(), size_) == 0);
  }

 private:
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  static uint8_t* allocate(size_t size) {
    if (size == 0) return nullptr;
    if (void* bytes = std::calloc(size, 1)) return static_cast<uint8_t*>(bytes);
    throw std::bad_alloc();
  }

  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
};

}  // namespace kv
