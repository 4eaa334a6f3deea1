/*
 * Checks the X509Info record. A fresh record carries only a random 20-byte m_CkaId, and its other
 * buffers are empty. GenerateRandomCKA(0) leaves the id untouched, while a positive length
 * replaces it with that many bytes. SetSerialNumber wraps the raw bytes in a DER INTEGER header.
 * The plain setters copy exactly the count given and ignore a zero length or a null pointer.
 */
#include <vector>

#include <gtest/gtest.h>

#include "TolmarX509Info.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(X509Info, NewRecordHasOnlyARandomTwentyByteId) {
  // Two records are made back to back, so equal ids would show the id is not random per record.
  X509Info first, second;
  EXPECT_EQ(first.m_CkaId.size(), 20u);
  // Records made within the same second no longer share their identifier.
  EXPECT_NE(first.m_CkaId, second.m_CkaId);
  EXPECT_TRUE(first.m_Exponent.empty());
  EXPECT_TRUE(first.m_SerialNumber.empty());
  EXPECT_TRUE(first.m_CertData.empty());
  const Bytes before = first.m_CkaId;
  // A zero length does nothing, so the id still equals the 20 bytes saved just above.
  first.GenerateRandomCKA(0);
  EXPECT_EQ(first.m_CkaId, before);
  first.GenerateRandomCKA(8);
  EXPECT_EQ(first.m_CkaId.size(), 8u);
}

TEST(X509Info, SerialNumberIsStoredAsDerInteger) {
  X509Info info;
  const Bytes small{0x0A, 0x1B, 0x2C};
  info.SetSerialNumber(small.data(), small.size());
  // Short form: tag 0x02, length 0x03, then the three bytes unchanged, since 0x0A has its top bit
  // clear and needs no pad.
  EXPECT_EQ(info.m_SerialNumber, (Bytes{0x02, 0x03, 0x0A, 0x1B, 0x2C}));

  // A top bit set takes a leading zero byte, so the INTEGER stays positive.
  Bytes serial(16);
  // The bytes run 0xA0 to 0xAF, so the first one has its top bit set.
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<unsigned char>(0xA0 + i);
  info.SetSerialNumber(serial.data(), serial.size());
  // 16 value bytes plus the zero pad make 17 (0x11) content bytes; adding the tag and length bytes
  // gives 19.
  ASSERT_EQ(info.m_SerialNumber.size(), 19u);
  EXPECT_EQ(Bytes(info.m_SerialNumber.begin(), info.m_SerialNumber.begin() + 3), (Bytes{0x02, 0x11, 0x00}));
  EXPECT_EQ(Bytes(info.m_SerialNumber.begin() + 3, info.m_SerialNumber.end()), serial);

  // Longer values take the DER long length form instead of a wrapped byte.
  const Bytes longSerial(200, 0x11);
  info.SetSerialNumber(longSerial.data(), longSerial.size());
  // 200 is above 127, so the length becomes 0x81 then one byte 0xC8 (200): 3 header bytes plus 200
  // gives 203.
  ASSERT_EQ(info.m_SerialNumber.size(), 203u);
  EXPECT_EQ(Bytes(info.m_SerialNumber.begin(), info.m_SerialNumber.begin() + 3), (Bytes{0x02, 0x81, 0xC8}));
}

TEST(X509Info, EmptySettersKeepTheEarlierValue) {
  X509Info info;
  const Bytes modulus{1, 2, 3};
  info.SetModulus(modulus.data(), modulus.size());
  // A zero length here and a null pointer on the next line are each ignored, so the modulus stays
  // {1, 2, 3}.
  info.SetModulus(modulus.data(), 0);
  info.SetModulus(nullptr, 3);
  EXPECT_EQ(info.m_Modulus, modulus);
  const Bytes label{'L'};
  info.SetLabel(label.data(), 1);
  // On a fresh record a zero-length serial leaves the field empty instead of writing a bare
  // INTEGER header.
  info.SetSerialNumber(label.data(), 0);
  EXPECT_EQ(info.m_Label, label);
  EXPECT_TRUE(info.m_SerialNumber.empty());
  info.SetExponent(label.data(), 1);
  // Each setter takes exactly the count given: two modulus bytes for the subject, one for the
  // issuer.
  info.SetSubject(modulus.data(), 2);
  info.SetIssuer(modulus.data(), 1);
  info.SetCertData(modulus.data(), 3);
  EXPECT_EQ(info.m_Exponent, label);
  EXPECT_EQ(info.m_Subject, (Bytes{1, 2}));
  EXPECT_EQ(info.m_Issuer, (Bytes{1}));
  EXPECT_EQ(info.m_CertData, modulus);
}

}  // namespace
