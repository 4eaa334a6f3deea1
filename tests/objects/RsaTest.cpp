// RSA with keys on the card, both card sizes: signatures and the raw private
// operation verified by OpenSSL, the public operation compared with
// OpenSSL's, PKCS#1 blocks encrypted by OpenSSL decrypted through the card,
// malformed blocks refused, and the exact blocks sent to the card.
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "Cipher.h"
#include "TokenFixture.h"
#include "TokenRsa.h"

namespace tokenops {
namespace {

// Sha1Info puts these 15 bytes in front of the 20-byte SHA-1 digest, which gives the 35-byte input
// the first test signs. The bytes are compared as given and are never parsed.
const Bytes kSha1Prefix = tokentest::FromHex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14");
// Sha256Info puts these 19 bytes in front of the 32-byte SHA-256 digest, so its result is 51
// bytes.
const Bytes kSha256Prefix = tokentest::FromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The first operand is taken by value and the second is appended to that copy, so neither argument
// changes. Tests nest it to build blocks piece by piece.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Sha1Info(const Bytes& m) {
  Bytes h(SHA_DIGEST_LENGTH);
  SHA1(m.data(), m.size(), h.data());
  return Cat(kSha1Prefix, h);
}
Bytes Sha256Info(const Bytes& m) {
  Bytes h(SHA256_DIGEST_LENGTH);
  SHA256(m.data(), m.size(), h.data());
  return Cat(kSha256Prefix, h);
}
// 00 01 FF.. 00 data, L bytes.
Bytes Type1(const Bytes& data, size_t L) {
  // The FF run is L - 3 - data.size() bytes long, so data may be at most L - 3 bytes. For a
  // 2048-bit key and the 51 bytes from Sha256Info that is 256 - 3 - 51 = 202 bytes of FF.
  Bytes block = {0x00, 0x01};
  block.insert(block.end(), L - 3 - data.size(), 0xFF);
  block.push_back(0x00);
  return Cat(block, data);
}

// One parameter set per instantiation: name becomes the test suffix, cardClass goes to StartToken,
// and bits goes to GenerateKeyPair and to L().
struct RsaCase {
  const char* name;
  uint16_t cardClass;
  unsigned bits;
};

class TokenRsaOps : public TokenFixture, public ::testing::WithParamInterface<RsaCase> {
 protected:
  void SetUp() override {
    // ASSERT_TRUE inside SetUp stops the test before its body when key generation yields no public
    // key.
    StartToken(GetParam().cardClass);
    pub = GenerateKeyPair(GetParam().bits);
    ASSERT_TRUE(pub);
    cipher.Log = &dc;
  }
  // Only 0x9540 counts here. The 0x9520 instantiations take the reversing branch of OnCard.
  bool Is64() const { return GetParam().cardClass == 0x9540; }
  // Modulus length in bytes: 128 for 1024 bits, 256 for 2048.
  size_t L() const { return GetParam().bits / 8; }
  // Security environment for key pair 1 (the entries' MseSet).
  void Environment(CK_MECHANISM_TYPE mechanism, uint16_t keyFile, uint8_t templateChoice = 0) {
    // In this file Environment gets 0x41F1 before signing and decryption and 0x4131 before
    // encryption. A failing ASSERT here returns only from this helper, so the calling test goes on
    // and fails at its later checks.
    cipher.KeyFileId = keyFile;
    CK_MECHANISM m{mechanism, nullptr, 0};
    ASSERT_EQ(cipher.MseSet(facade.get(), &m, 1, templateChoice), 1);
  }
  // The block as the card receives it.
  Bytes OnCard(const Bytes& block) const { return Is64() ? block : Reversed(block); }

  // Public half of the generated pair. OpenSSL uses it to verify signatures, to build ciphertexts
  // and to compute expected public results.
  PublicKey pub;
  CipherClass cipher;
};

TEST_P(TokenRsaOps, SignatureOfADigestInfoVerifiesWithOpenSsl) {
  Environment(CKM_RSA_PKCS, 0x41F1);
  const Bytes message = Text("signed through the token profile");
  Bytes input = Sha1Info(message);  // 35 bytes
  const Bytes given = input;
  Bytes signature(L());
  unsigned long length = signature.size();
  // Only commands recorded after this mark are inspected, which leaves the traffic sent by
  // Environment out of the comparison.
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(profile->AsymmetricSign(0, 0, 0, input.data(), input.size(), signature.data(), &length), 1);
  EXPECT_EQ(length, L());
  // The caller's input must come back unchanged, even on the cards for which OnCard reverses the
  // block.
  EXPECT_EQ(input, given);
  // 00 01, L - 38 bytes of FF (90 for 1024 bits), 00, the 35 bytes.
  EXPECT_EQ(PsoData(Sent(mark), 0x80, 0x84), OnCard(Type1(given, L())));
  // VerifyDigest hashes the message itself with SHA-1, so success shows the card signed the same
  // prefixed digest the host built.
  EXPECT_TRUE(VerifyDigest(pub.get(), EVP_sha1(), message, signature));
}

TEST_P(TokenRsaOps, RawPrivateOperationOnAFinishedBlockVerifiesWithOpenSsl) {
  // The hash mechanisms build the whole block and use the decryption slot.
  Environment(CKM_SHA256_RSA_PKCS, 0x41F1);
  const Bytes message = Text("hashed on the host");
  // The block already fills all L bytes with its padding. The card's output is therefore the bare
  // private result, which OpenSSL then checks as a SHA-256 signature.
  const Bytes block = Type1(Sha256Info(message), L());
  Bytes signature(L());
  unsigned long length = signature.size();
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(profile->AsymmetricDecrypt(0, 0, 0, block.data(), block.size(), signature.data(), &length), 1);
  EXPECT_EQ(length, L());
  EXPECT_EQ(PsoData(Sent(mark), 0x80, 0x84), OnCard(block));
  EXPECT_TRUE(VerifyDigest(pub.get(), EVP_sha256(), message, signature));
}

TEST_P(TokenRsaOps, ShortSignatureBlocksAreShortenedFromTheFront) {
  Environment(CKM_RSA_PKCS, 0x41F1);
  struct Shape {
    size_t room;  // L - D
    Bytes head;
  };
  // Each shape leaves room bytes in front of the data. Three gives 00 01 00 with no FF run, two
  // gives 00 00, one gives a single 00, and zero sends the data alone. For 1024 bits and room 3
  // the data is 125 bytes and the block is 128.
  for (const Shape& shape : {Shape{3, {0x00, 0x01, 0x00}}, Shape{2, {0x00, 0x00}}, Shape{1, {0x00}}, Shape{0, {}}}) {
    SCOPED_TRACE(shape.room);
    Bytes data = RandomBytes(L() - shape.room);
    data[0] = 0x00;  // stays below the modulus when it fills the block
    Bytes out(L());
    unsigned long length = out.size();
    const size_t mark = pcsc.commands.size();
    EXPECT_EQ(profile->AsymmetricSign(0, 0, 0, data.data(), data.size(), out.data(), &length), 1);
    // Only the sent block is compared here; the signatures of these shapes are not verified.
    EXPECT_EQ(PsoData(Sent(mark), 0x80, 0x84), OnCard(Cat(shape.head, data)));
  }
  // More data than the modulus holds never reaches the card.
  const Bytes tooLong(L() + 1, 0x00);
  Bytes out(L());
  unsigned long length = out.size();
  const size_t mark = pcsc.commands.size();
  EXPECT_EQ(profile->AsymmetricSign(0, 0, 0, tooLong.data(), tooLong.size(), out.data(), &length), 0);
  // Nothing was sent after the mark, so the too-long input is refused before any card command.
  EXPECT_TRUE(Sent(mark).empty());
}

TEST_P(TokenRsaOps, PublicOperationEqualsOpenSsls) {
  Environment(CKM_RSA_X_509, 0x4131);
  Bytes full = RandomBytes(L());
  // A zero top byte keeps the random operand below the modulus, which OpenSslEncrypt with
  // RSA_NO_PADDING needs as well.
  full[0] = 0x00;
  Bytes out(L());
  CK_ULONG length = out.size();
  // The fifth argument carries the modulus length in bytes. LengthProtocolAndRanges shows that 100
  // in this slot is refused.
  ASSERT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_X_509, full.data(), full.size(), L(), out.data(), &length), CKR_OK);
  EXPECT_EQ(length, L());
  EXPECT_EQ(out, OpenSslEncrypt(pub.get(), full, RSA_NO_PADDING));

  // Short X.509 data are zero-filled on the left: 5 bytes go as L - 5 zeros and the data.
  const Bytes five = tokentest::FromHex("01 02 03 04 05");
  Bytes padded(L() - 5, 0x00);
  padded = Cat(padded, five);
  length = out.size();
  const size_t mark = pcsc.commands.size();
  ASSERT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_X_509, five.data(), five.size(), L(), out.data(), &length), CKR_OK);
  // The selector pair here is 0x84, 0x80, the reverse of the pair the signing and decryption tests
  // pass to PsoData.
  EXPECT_EQ(PsoData(Sent(mark), 0x84, 0x80), OnCard(padded));
  EXPECT_EQ(out, OpenSslEncrypt(pub.get(), padded, RSA_NO_PADDING));
}

TEST_P(TokenRsaOps, Pkcs1EncryptionBuildsARandomType2BlockThatDecryptsBack) {
  const Bytes message = Text("twenty bytes of data");
  Environment(CKM_RSA_PKCS, 0x4131);
  Bytes first(L()), second(L());
  CK_ULONG length = first.size();
  ASSERT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, message.data(), message.size(), L(), first.data(), &length),
            CKR_OK);
  length = second.size();
  ASSERT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, message.data(), message.size(), L(), second.data(), &length),
            CKR_OK);
  EXPECT_NE(first, second);  // fresh padding each time

  // Switches to the key file used for decryption, so the card can open what it has just encrypted.
  Environment(CKM_RSA_PKCS, 0x41F1);
  // The raw block: 00 02, non-zero padding, 00, the data (X.509 drops the leading 00).
  Bytes raw(L());
  length = raw.size();
  ASSERT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_X_509, first.data(), first.size(), raw.data(), &length), CKR_OK);
  ASSERT_EQ(length, L() - 1);
  EXPECT_EQ(raw[0], 0x02);
  // For 1024 bits and this 20-byte message the padding is 128 - 3 - 20 = 105 bytes. That puts the
  // non-zero bytes at raw[1..105], the separator at raw[106] and the message at raw[107..126],
  // ending at length 127.
  const size_t padding = L() - 3 - message.size();
  EXPECT_TRUE(std::all_of(raw.begin() + 1, raw.begin() + 1 + static_cast<long>(padding),
                          [](unsigned char b) { return b != 0; }));
  EXPECT_EQ(raw[1 + padding], 0x00);
  EXPECT_EQ(Bytes(raw.begin() + 2 + static_cast<long>(padding), raw.begin() + static_cast<long>(length)), message);

  Bytes plain(L());
  length = plain.size();
  // Under CKM_RSA_PKCS the block is parsed after decryption, and only the message is returned.
  ASSERT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, second.data(), second.size(), plain.data(), &length), CKR_OK);
  plain.resize(length);
  EXPECT_EQ(plain, message);
}

TEST_P(TokenRsaOps, BlockEncryptedByOpenSslDecryptsThroughTheCardLeavingTheInputAlone) {
  Environment(CKM_RSA_PKCS, 0x41F1);
  const Bytes message = Text("encrypted by OpenSSL");
  // OpenSSL's PKCS#1 padding is random, so this ciphertext differs from run to run; the card must
  // still find the data after the separator.
  Bytes cipherText = OpenSslEncrypt(pub.get(), message, RSA_PKCS1_PADDING);
  const Bytes given = cipherText;
  // A second pass shows that the first call left both the caller's ciphertext and the operand sent
  // to the card exactly as given.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Bytes plain(L());
    CK_ULONG length = plain.size();
    const size_t mark = pcsc.commands.size();
    ASSERT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, cipherText.data(), cipherText.size(), plain.data(), &length),
              CKR_OK);
    plain.resize(length);
    EXPECT_EQ(plain, message);
    EXPECT_EQ(cipherText, given);
    // The same operand both times, in the card's byte order.
    EXPECT_EQ(PsoData(Sent(mark), 0x80, 0x84), OnCard(given));
  }
}

TEST_P(TokenRsaOps, MalformedBlocksAnswerEncryptedDataInvalid) {
  Environment(CKM_RSA_PKCS, 0x41F1);
  const Bytes data = Text("data");
  // 0x5A is a filler that is never zero, so zeros appear only at the chosen positions.
  auto nonZero = [](size_t n) { return Bytes(n, 0x5A); };
  struct Malformed {
    const char* name;
    Bytes block;
  };
  // Each block is exactly L bytes. The cases are: a type 1 block; 00 02 with no zero after it; 00
  // 02, seven non-zero bytes, 00 and filler, which is one padding byte short of the eight
  // BuildEncryptionBlock writes; and 00 00 02 with everything shifted one byte right.
  const Malformed cases[] = {
      {"signature block", Type1(data, L())},
      {"no separator", Cat({0x00, 0x02}, nonZero(L() - 2))},
      {"seven padding bytes", Cat(Cat(Cat({0x00, 0x02}, nonZero(7)), {0x00}), nonZero(L() - 10))},
      {"shifted by a zero byte", Cat(Cat(Cat({0x00, 0x00, 0x02}, nonZero(L() - 4 - data.size())), {0x00}), data)},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.block.size(), L());
    // Raw encryption by OpenSSL means the card's private operation recovers exactly c.block, so
    // the parser sees each malformed shape unchanged.
    const Bytes cipherText = OpenSslEncrypt(pub.get(), c.block, RSA_NO_PADDING);
    Bytes out(L());
    CK_ULONG length = out.size();
    EXPECT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, cipherText.data(), cipherText.size(), out.data(), &length),
              static_cast<CK_RV>(CKR_ENCRYPTED_DATA_INVALID));
  }
}

TEST_P(TokenRsaOps, LengthProtocolAndRanges) {
  const Bytes message = Text("length protocol");
  Environment(CKM_RSA_PKCS, 0x4131);
  CK_ULONG length = 0;
  size_t mark = pcsc.commands.size();
  // A null output buffer is a size query. It answers L and, as checked below, sends nothing to the
  // card.
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, message.data(), message.size(), L(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  Bytes small(10);
  length = small.size();
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, message.data(), message.size(), L(), small.data(), &length),
            static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL));
  // A buffer that is too small also gets L written back as the needed size.
  EXPECT_EQ(length, L());
  EXPECT_TRUE(Sent(mark).empty());

  Bytes out(L());
  // A PKCS#1 block carries eleven bytes of overhead: 00 02, eight padding bytes and 00. So L - 11
  // is the longest message, 117 bytes for 1024 bits and 245 for 2048.
  const Bytes longest(L() - 11, 0x33), tooLong(L() - 10, 0x33);
  length = out.size();
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, longest.data(), longest.size(), L(), out.data(), &length),
            CKR_OK);
  length = out.size();
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, tooLong.data(), tooLong.size(), L(), out.data(), &length),
            static_cast<CK_RV>(CKR_DATA_LEN_RANGE));
  const Bytes beyond(L() + 1, 0x00);
  length = out.size();
  // X.509 data longer than the modulus answers CKR_DATA_INVALID, not CKR_DATA_LEN_RANGE.
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_X_509, beyond.data(), beyond.size(), L(), out.data(), &length),
            static_cast<CK_RV>(CKR_DATA_INVALID));
  length = out.size();
  // A modulus length of 100 bytes is refused even though the 15-byte message would fit within 100
  // - 11.
  EXPECT_EQ(TokenRsa::Encrypt(*profile, CKM_RSA_PKCS, message.data(), message.size(), 100, out.data(), &length),
            static_cast<CK_RV>(CKR_DATA_LEN_RANGE));

  Environment(CKM_RSA_PKCS, 0x41F1);
  const Bytes cipherText = OpenSslEncrypt(pub.get(), message, RSA_PKCS1_PADDING);
  mark = pcsc.commands.size();
  length = 0;
  // The decryption size query answers L without any card command.
  EXPECT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, cipherText.data(), cipherText.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, L());
  EXPECT_TRUE(Sent(mark).empty());
  // A buffer that is too small gets back the real plaintext length, 15 bytes for this message.
  // That value differs from the L the size query gave, so it can only come from decrypting and
  // parsing the block.
  length = 4;
  EXPECT_EQ(TokenRsa::Decrypt(*profile, CKM_RSA_PKCS, cipherText.data(), cipherText.size(), small.data(), &length),
            static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, message.size());
}

TEST_P(TokenRsaOps, SignRecoverSignsTwentyBytesAndVerifyIsNotOnTheCard) {
  Bytes hash(SHA_DIGEST_LENGTH);
  const Bytes message = Text("recoverable");
  SHA1(message.data(), message.size(), hash.data());
  const Bytes given = hash;
  Bytes signature(L());
  unsigned long length = signature.size();
  // Sign-recover takes the key file as its last argument instead of going through Environment.
  // VerifyRawPkcs1 then checks the signature over the bare 20 bytes.
  ASSERT_EQ(profile->AsymmetricSignRecover(hash.data(), hash.size(), signature.data(), &length, kPrivateFid), 1);
  EXPECT_EQ(length, L());
  EXPECT_EQ(hash, given);
  EXPECT_TRUE(VerifyRawPkcs1(pub.get(), hash, signature));

  // 19 bytes would make the card command read past the input.
  const size_t mark = pcsc.commands.size();
  length = signature.size();
  EXPECT_EQ(profile->AsymmetricSignRecover(hash.data(), 19, signature.data(), &length, kPrivateFid), 0);
  length = signature.size();
  // Verification answers 0. Together with the 19-byte call, it sends nothing to the card.
  EXPECT_EQ(profile->AsymmetricVerify(0, 0, 0, signature.data(), signature.size(), hash.data(), &length), 0);
  EXPECT_TRUE(Sent(mark).empty());
}

// Both card classes are paired with 1024- and 2048-bit keys. The lambda turns each name into the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(Cards, TokenRsaOps,
                         ::testing::Values(RsaCase{"Card32_1024", 0x9520, 1024}, RsaCase{"Card32_2048", 0x9520, 2048},
                                           RsaCase{"Card64_1024", 0x9540, 1024},
                                           RsaCase{"Card64_2048", 0x9540, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the blocks alone ----

TEST(Pkcs1Blocks, EncryptionBlockHasNonZeroRandomPaddingAndALengthLimit) {
  // In a 128-byte block, 117 bytes of data leave exactly 11: 00 02, eight non-zero bytes at
  // indexes 2 to 9, and 00 at index 10.
  const Bytes data(117, 0x00);
  Bytes a(128), b(128);
  ASSERT_EQ(TokenRsa::BuildEncryptionBlock(data.data(), data.size(), a.data(), a.size()), CKR_OK);
  ASSERT_EQ(TokenRsa::BuildEncryptionBlock(data.data(), data.size(), b.data(), b.size()), CKR_OK);
  EXPECT_EQ(a[0], 0x00);
  EXPECT_EQ(a[1], 0x02);
  EXPECT_TRUE(std::all_of(a.begin() + 2, a.begin() + 10, [](unsigned char x) { return x != 0; }));
  EXPECT_EQ(a[10], 0x00);
  // Two builds from the same data differ in their padding, so the padding is drawn fresh on each
  // call.
  EXPECT_NE(Bytes(a.begin() + 2, a.begin() + 10), Bytes(b.begin() + 2, b.begin() + 10));
  CK_ULONG offset = 0, length = 0;
  // The data is all zeros, yet the parser takes the first zero after the padding as the separator,
  // which gives offset 11 and all 117 data bytes.
  ASSERT_EQ(TokenRsa::ParseEncryptionBlock(a.data(), a.size(), &offset, &length), CKR_OK);
  EXPECT_EQ(offset, 11u);
  EXPECT_EQ(length, 117u);
  const Bytes tooLong(118, 0x00);
  EXPECT_EQ(TokenRsa::BuildEncryptionBlock(tooLong.data(), tooLong.size(), a.data(), a.size()),
            static_cast<CK_RV>(CKR_DATA_LEN_RANGE));
}

TEST(Pkcs1Blocks, EmptyDataAfterTheSeparatorIsValid) {
  // The block is 00 02, then 61 bytes of 0x77 as padding, then the separator in the last byte. The
  // data therefore starts at offset 64, one past the end.
  Bytes block(64, 0x77);
  block[0] = 0x00;
  block[1] = 0x02;
  block[63] = 0x00;
  // length starts at 99 so the test can see the parser write the zero.
  CK_ULONG offset = 0, length = 99;
  ASSERT_EQ(TokenRsa::ParseEncryptionBlock(block.data(), block.size(), &offset, &length), CKR_OK);
  EXPECT_EQ(offset, 64u);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace tokenops
