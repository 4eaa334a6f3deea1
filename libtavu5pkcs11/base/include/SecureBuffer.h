// A byte buffer for key and PIN material, wiped when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

class SecureBuffer {
 public:
  explicit SecureBuffer(size_t size = 0) : bytes_(size, 0) {}
  SecureBuffer(const unsigned char* bytes, size_t size) : bytes_(bytes, bytes + size) {}
  ~SecureBuffer() { Wipe(); }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  unsigned char& operator[](size_t i) { return bytes_[i]; }
  // Exchanges contents without copying the bytes anywhere else.
  void Swap(SecureBuffer& other) noexcept { bytes_.swap(other.bytes_); }
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

 private:
  std::vector<unsigned char> bytes_;
};
