// A fixed-size byte buffer for PINs and passwords, zeroed on creation and
// wiped with OPENSSL_cleanse when it goes away.
#pragma once

#include <cstddef>
#include <vector>

#include <openssl/crypto.h>

class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : m_bytes(size, 0) {}
  ~SecretBuffer() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }
  unsigned char& operator[](size_t i) { return m_bytes[i]; }

 private:
  std::vector<unsigned char> m_bytes;
};
