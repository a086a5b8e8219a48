// Byte buffers, and one that wipes itself for key material.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorpex {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Zeroes its contents before the memory is released (data keys, decrypted secrets).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteView b) : data_(b.begin(), b.end()) {}
  SecretBytes(const SecretBytes& o) : data_(o.data_) {}
  SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)) {}
  SecretBytes& operator=(SecretBytes o) noexcept {
    wipe();
    data_ = std::move(o.data_);
    return *this;
  }
  ~SecretBytes() { wipe(); }

  ByteView view() const { return data_; }
  std::size_t size() const { return data_.size(); }
  const std::uint8_t* data() const { return data_.data(); }

 private:
  void wipe() noexcept;
  Bytes data_;
};

}  // namespace vorpex
