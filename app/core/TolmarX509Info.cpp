#include "TolmarX509Info.h"

#include <stdexcept>

#include <openssl/rand.h>

namespace {

void Replace(X509Info::Bytes& field, const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  field.assign(bytes, bytes + length);
}

}  // namespace

X509Info::X509Info() { GenerateRandomCKA(20); }

void X509Info::GenerateRandomCKA(size_t length) {
  if (length == 0) return;
  // Drawn from the CSPRNG, so records made in the same second still differ.
  Bytes id(length);
  if (RAND_bytes(id.data(), static_cast<int>(length)) != 1) throw std::runtime_error("RAND_bytes failed");
  m_CkaId.swap(id);
}

void X509Info::SetExponent(const unsigned char* bytes, size_t length) { Replace(m_Exponent, bytes, length); }
void X509Info::SetModulus(const unsigned char* bytes, size_t length) { Replace(m_Modulus, bytes, length); }
void X509Info::SetSubject(const unsigned char* bytes, size_t length) { Replace(m_Subject, bytes, length); }
void X509Info::SetIssuer(const unsigned char* bytes, size_t length) { Replace(m_Issuer, bytes, length); }
void X509Info::SetLabel(const unsigned char* bytes, size_t length) { Replace(m_Label, bytes, length); }
void X509Info::SetCertData(const unsigned char* bytes, size_t length) { Replace(m_CertData, bytes, length); }

void X509Info::SetSerialNumber(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  // DER INTEGER of the unsigned value: a leading zero byte keeps a value
  // whose top bit is set positive. Contents of 128 bytes or more take the
  // long length form.
  Bytes value;
  if (bytes[0] & 0x80) value.push_back(0x00);
  value.insert(value.end(), bytes, bytes + length);
  length = value.size();
  Bytes der{0x02};
  if (length < 0x80) {
    der.push_back(static_cast<unsigned char>(length));
  } else {
    Bytes size;
    for (size_t n = length; n > 0; n >>= 8) size.insert(size.begin(), static_cast<unsigned char>(n & 0xFF));
    der.push_back(static_cast<unsigned char>(0x80 | size.size()));
    der.insert(der.end(), size.begin(), size.end());
  }
  der.insert(der.end(), value.begin(), value.end());
  m_SerialNumber.swap(der);
}
