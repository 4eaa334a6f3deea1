// A byte buffer for key, PIN and password material: zeroed when made, wiped
// with OPENSSL_cleanse when it goes away or is replaced. It moves but is
// never copied, so the bytes exist in one place only.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <utility>
#include <vector>

class SecureBuffer {
 public:
  explicit SecureBuffer(size_t size = 0) : bytes_(size, 0) {}
  SecureBuffer(const unsigned char* bytes, size_t size) : bytes_(bytes, bytes + size) {}
  ~SecureBuffer() { Wipe(); }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  // The moved-from buffer is left empty.
  SecureBuffer(SecureBuffer&& other) noexcept { bytes_.swap(other.bytes_); }
  SecureBuffer& operator=(SecureBuffer&& other) noexcept {
    SecureBuffer taken(std::move(other));
    Swap(taken);  // the old contents leave with `taken`, which wipes them
    return *this;
  }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  unsigned char& operator[](size_t i) { return bytes_[i]; }
  // Exchanges contents without copying the bytes anywhere else.
  void Swap(SecureBuffer& other) noexcept { bytes_.swap(other.bytes_); }
  // Zeroes the contents; the size stays.
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

 private:
  std::vector<unsigned char> bytes_;
};
