// Keys through pcscd and the virtual card: key generation APDUs, keys written
// and read through the card layer, signatures that OpenSSL verifies, 6C25,
// and secure messaging end to end on a 64 KB card in RX7 mode.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

#include "CardRig.h"
#include "ModuleSettings.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"

namespace cardrig {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so Key, KeyCtx and the digest and
// cipher contexts are released on every return path, including after a failed assertion.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Two-byte file identifiers for the public key file, the private key file and the DF that holds
// them.
const unsigned char kPublicFid[2] = {0x41, 0x31};
const unsigned char kPrivateFid[2] = {0x41, 0xF1};
const unsigned char kDfFid[2] = {0x41, 0x00};
// 65537 as the key generation entry hands it over.
const unsigned char kExponent[8] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Takes the bytes by value and reverses the copy; this is the conversion between big-endian values
// and the 32 KB card's least significant byte first order.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// Fetches the named RSA number and writes it big-endian, left-padded with zeros to width bytes;
// for example, exponent 65537 at width 8 becomes 00 00 00 00 00 01 00 01.
Bytes Param(EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  Bytes out(width);
  BN_bn2binpad(bn, out.data(), static_cast<int>(width));
  BN_clear_free(bn);
  return out;
}

// Builds an RSA public key from a big-endian modulus and an 8-byte big-endian exponent. BN_bin2bn
// skips the leading zero bytes of the exponent, and if fromdata fails, key stays null, so the
// caller gets an empty Key.
Key PublicKey(const Bytes& n, const unsigned char* e8) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e8, 8, nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  KeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return Key(key);
}

// SHA-256 PKCS#1 v1.5 block of `message` for a modulus of `length` bytes.
Bytes Pkcs1Block(const std::string& message, size_t length) {
  // The 19-byte prefix that precedes the 32-byte SHA-256 hash in the block.
  const Bytes prefix = Hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
  unsigned char hash[32];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), hash);
  Bytes block = {0x00, 0x01};
  // The FF run is length minus 3 framing bytes, 19 prefix bytes and 32 hash bytes: 202 for a
  // 256-byte modulus and 74 for 128, so the block is always exactly length bytes. A length below
  // 54 would wrap this size_t count.
  block.insert(block.end(), length - 3 - prefix.size() - 32, 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), prefix.begin(), prefix.end());
  block.insert(block.end(), hash, hash + 32);
  return block;
}

// OpenSSL hashes the message itself and checks the default PKCS#1 v1.5 padding, so a raw private
// operation on Pkcs1Block's output of the same message must pass. A failed init gives false rather
// than an assertion.
bool VerifySha256(EVP_PKEY* key, const std::string& message, const Bytes& signature) {
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Type 1 padding over raw data, as the card's compute digital signature does.
bool VerifyRaw(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  // No digest is set, so OpenSSL only strips the type 1 padding and compares the recovered bytes
  // with data directly, here the bare 20-byte SHA-1 hash.
  KeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// name becomes the test name suffix, and generation is compared line for line with Commands from
// the mark taken just before GenerateKeyPair.
struct SizeCase {
  const char* name;
  uint16_t cardClass;
  std::vector<std::string> generation;  // GenerateKeyPair's commands
};

class KeysRig : public CardRig, public ::testing::WithParamInterface<SizeCase> {
 protected:
  // Each case gets a fresh card of its class. kClass64K binds the 64 KB object with kVersion64K;
  // the other classes bind the 32 KB object with the class value itself as version. All then
  // select DF 4100 and verify the User PIN under reference 0x81.
  void SetUp() override {
    CardRig::SetUp();
    Start(TokenCard(GetParam().cardClass));
    if (Is64()) {
      BindCard(card64, TavuBaseClass::kVersion64K);
      cardObject = &card64;
    } else {
      BindCard(card32, GetParam().cardClass);
      cardObject = &card32;
    }
    ASSERT_EQ(cardObject->SelectFile(kDfFid), 1);
    const unsigned char pin[4] = {'1', '2', '3', '4'};
    ASSERT_EQ(cardObject->VerifyPIN(0x81, pin, 4), 1);
  }
  // Only kClass64K is treated as 64 KB, so the 64 KB chip in 32 KB mode takes reversed operands
  // like the 32 KB card.
  bool Is64() const { return GetParam().cardClass == vcard::kClass64K; }

  // The public key of pair 1 read back with the byte-order flag clear.
  Key ReadPublic(size_t modulusBytes) {
    Tavu5Class::KeyDataType key;
    EXPECT_EQ(cardObject->ReadPukRecord(kPublicFid, &key, false), 1);
    EXPECT_EQ(key.KeyType, 0);
    EXPECT_EQ(key.Public.N.Length, modulusBytes);
    // On a length mismatch a null Key is returned, so the caller's ASSERT_TRUE ends the test
    // instead of reading past the modulus.
    if (key.Public.N.Length != modulusBytes) return nullptr;
    return PublicKey(Bytes(key.Public.N.Value, key.Public.N.Value + modulusBytes), key.Public.E);
  }

  // The raw private operation of key file 41F1 on a PKCS#1 block; the 32 KB
  // card takes and gives operands least significant byte first.
  Bytes SignBlock(const Bytes& block) {
    // The security environment is set before every raw operation; sw receives the status word.
    const unsigned char mse[5] = {0x00, 0x22, 0x01, 0xB8, 0x0A};
    const Bytes data = Hex("80 01 12 81 02 41 F1 95 01 FF");
    unsigned short sw = 0;
    EXPECT_EQ(cardObject->MSEset(mse, data.data(), data.size(), &sw), 1);
    const Bytes in = Is64() ? block : Reversed(block);
    Bytes out(block.size());
    // length carries the buffer capacity in and the produced length out, and out is trimmed to it
    // before any reversal.
    unsigned long length = out.size();
    EXPECT_EQ(cardObject->Encrypt(in.data(), in.size(), out.data(), &length, false, false, nullptr, nullptr), 1);
    out.resize(length);
    return Is64() ? out : Reversed(out);
  }

  Tavu5_32_Class card32;
  Tavu5_64_Class card64;
  Tavu5Class* cardObject = nullptr;
};

TEST_P(KeysRig, GeneratedKeyPairSignsForOpenSsl) {
  // The mark is taken right before generation, so the command list holds only GenerateKeyPair's
  // commands.
  const size_t mark = Mark();
  ASSERT_EQ(cardObject->GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 1);
  EXPECT_EQ(Commands(mark), GetParam().generation);
  Key pub = ReadPublic(256);
  ASSERT_TRUE(pub);
  EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 2048);  // top bit set

  const std::string message = "signed on the virtual card";
  // The raw private operation on a locally padded block must verify under OpenSSL's SHA-256 check,
  // which ties the generated private key to the public key read back.
  EXPECT_TRUE(VerifySha256(pub.get(), message, SignBlock(Pkcs1Block(message, 256))));

  // Compute digital signature: the card pads the 20 bytes itself.
  Bytes hash(20);
  SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), hash.data());
  // On 32 KB classes the hash goes in reversed and the signature is reversed back, and VerifyRaw
  // is then given the hash in its original order.
  const Bytes in = Is64() ? hash : Reversed(hash);
  Bytes signature(256);
  unsigned long length = signature.size();
  ASSERT_EQ(cardObject->SignHashedData(in.data(), signature.data(), &length, kPrivateFid), 1);
  ASSERT_EQ(length, 256u);
  EXPECT_TRUE(VerifyRaw(pub.get(), hash, Is64() ? signature : Reversed(signature)));
  if (Is64()) {
    // TokenSign of the 64 KB card: 9E 9A under the signature environment.
    length = signature.size();
    // TokenSign exists only on the 64 KB class, and it takes the hash unreversed.
    ASSERT_EQ(card64.TokenSign(hash.data(), hash.size(), signature.data(), &length, false, false, nullptr, nullptr),
              1);
    EXPECT_TRUE(VerifyRaw(pub.get(), hash, signature));
  }
}

TEST_P(KeysRig, KeyWrittenThroughTheCardLayerSignsForOpenSsl) {
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> gen(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 1024), 1);
  ASSERT_EQ(EVP_PKEY_generate(gen.get(), &raw), 1);
  Key key(raw);
  // A 1024-bit key gives a 128-byte modulus; the exponent is padded to the 8 bytes that the
  // Public.E field holds.
  const Bytes n = Param(key.get(), OSSL_PKEY_PARAM_RSA_N, 128);
  const Bytes e = Param(key.get(), OSSL_PKEY_PARAM_RSA_E, 8);
  const char* crtNames[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

  // Both passes write the same key. With the flag set, each component is handed over reversed, so
  // the card layer must reorder it before writing, and the read-back with the flag clear must
  // still equal the big-endian n and e.
  for (const bool callerLittleEndian : {false, true}) {
    SCOPED_TRACE(callerLittleEndian ? "caller buffers least significant byte first" : "big-endian caller buffers");
    auto order = [&](const Bytes& b) { return callerLittleEndian ? Reversed(b) : b; };
    Tavu5Class::KeyDataType pub;
    pub.KeyType = 0;
    // Each record links to its partner: the public record to 41F1, and the private record below to
    // 4131.
    pub.SizeUnit = 8;
    pub.LinkedFID[0] = 0x41;
    pub.LinkedFID[1] = 0xF1;
    const Bytes e8 = order(e);
    std::copy(e8.begin(), e8.end(), pub.Public.E);
    const Bytes nIn = order(n);
    pub.Public.N.Assign(static_cast<uint32_t>(nIn.size()), nIn.data());
    ASSERT_EQ(cardObject->WritePukRecord(kPublicFid, &pub, 0, callerLittleEndian), 1);
    // The caller's buffers are untouched.
    EXPECT_EQ(Bytes(pub.Public.N.Value, pub.Public.N.Value + 128), nIn);

    Tavu5Class::KeyDataType priv;
    priv.KeyType = 3;
    priv.SizeUnit = 8;
    priv.LinkedFID[0] = 0x41;
    priv.LinkedFID[1] = 0x31;
    Bytes crt;
    // Five 64-byte CRT parts, each half the modulus length, are concatenated to 320 bytes. In the
    // little-endian pass each part is reversed on its own, not the whole buffer.
    for (const char* name : crtNames) {
      const Bytes part = order(Param(key.get(), name, 64));
      crt.insert(crt.end(), part.begin(), part.end());
    }
    priv.PrivateCRT.CRT.Assign(static_cast<uint32_t>(crt.size()), crt.data());
    // Called after Assign, once CRT holds all 320 bytes.
    priv.SetCRTPointers();
    ASSERT_EQ(cardObject->WritePukRecord(kPrivateFid, &priv, 0, callerLittleEndian), 1);

    // Read back with the flag clear: big-endian values on both cards.
    Tavu5Class::KeyDataType back;
    ASSERT_EQ(cardObject->ReadPukRecord(kPublicFid, &back, false), 1);
    EXPECT_EQ(Bytes(back.Public.N.Value, back.Public.N.Value + back.Public.N.Length), n);
    EXPECT_EQ(Bytes(back.Public.E, back.Public.E + 8), e);
    // The key combines OpenSSL's modulus with the exponent read back from the card, so
    // verification also checks the stored E.
    Key readBack = PublicKey(n, back.Public.E);

    // A different message per pass means a signature left over from the first pass cannot satisfy
    // the second.
    const std::string message = callerLittleEndian ? "little" : "big";
    EXPECT_TRUE(VerifySha256(readBack.get(), message, SignBlock(Pkcs1Block(message, 128))));
  }
}

// The 32 KB class and the 64 KB chip in 32 KB mode expect the same three commands with a 9-byte
// generation body. The 64 KB class first selects 41F1 and issues a GET RESPONSE for 1E bytes, and
// its generation body is 12 bytes. The name lambda gives the test name suffixes card9520, card9560
// and card9540.
INSTANTIATE_TEST_SUITE_P(
    Sizes, KeysRig,
    ::testing::Values(
        SizeCase{"card9520", vcard::kClass32K,
                 {"> 00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "> 00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40",
                  "> 00 46 80 00 09 10 01 00 01 00 00 00 00 00"}},
        SizeCase{"card9560", vcard::kClass64KChipIn32KMode,
                 {"> 00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80", "> 00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40",
                  "> 00 46 80 00 09 10 01 00 01 00 00 00 00 00"}},
        SizeCase{"card9540", vcard::kClass64K,
                 {"> 00 A4 00 00 02 41 F1", "> 00 C0 00 00 1E", "> 00 22 01 B6 0A 80 01 10 81 02 41 31 95 01 80",
                  "> 00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 40",
                  "> 00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 32 KB card's 4102 records hold 22 bytes: a three-key triple DES key
// does not fit, and the card's 6C25 gives the record write's 2.
TEST_F(CardRig, KeyTooLongForTheKeyRecordGives2) {
  Start(TokenCard(vcard::kClass32K));
  Tavu5_32_Class card32;
  BindCard(card32, TavuBaseClass::kVersion32K);
  ASSERT_EQ(card32.SelectFile(kDfFid), 1);
  const unsigned char pin[4] = {'1', '2', '3', '4'};
  ASSERT_EQ(card32.VerifyPIN(0x81, pin, 4), 1);
  const unsigned char fid[2] = {0x41, 0x02};
  ASSERT_EQ(card32.SelectFile(fid), 1);
  // A 24-byte key plus the six-byte record header is 30 bytes, more than the 22 a record holds.
  const Bytes key24(24, 0x24);
  const size_t mark = Mark();
  EXPECT_EQ(card32.WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key24.data(), 24, 0x15, false), 2);
  EXPECT_EQ(Apdus(mark).back(), "< 6C 25");
  const Bytes key16(16, 0x16);
  // Sixteen key bytes plus the header make exactly 22, so the stored record below carries no
  // trailing zeros.
  EXPECT_EQ(card32.WriteKeyRecord(1, 0x81, 3, 0xFF, 0xFFFF, key16.data(), 16, 0x04, false), 1);
  EXPECT_EQ(HexOf(CardNow().find({0x3F00, 0x4100, 0x4102})->records[0]), "81 03 FF FF FF 04 " + HexOf(key16));
}

// Reference secure messaging with OpenSSL: two-key triple DES CBC.
Bytes Tdes(const Bytes& iv, const Bytes& in) {
  // Two-key triple DES CBC under kSmKey with padding turned off, so in must be a multiple of 8
  // bytes; out has eight spare bytes for the final call.
  std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>> ctx(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, kSmKey.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 8);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Pads with 80 and zeros to a multiple of 8, encrypts in CBC with ssc as IV, and keeps the first
// four bytes of the last block. For example, a 10-byte input pads to 16, and the MAC is bytes 8 to
// 11 of the chain.
Bytes MacOf(const Bytes& ssc, Bytes input) {
  input.push_back(0x80);
  while (input.size() % 8) input.push_back(0x00);
  const Bytes chain = Tdes(ssc, input);
  return Bytes(chain.end() - 8, chain.end() - 4);
}

Bytes Count(Bytes ssc) {
  // Only the last two bytes count as a big-endian counter; FFFF becomes 0000 with no carry into
  // byte 5.
  const unsigned value = ((ssc[6] << 8) | ssc[7]) + 1;
  ssc[6] = static_cast<uint8_t>(value >> 8);
  ssc[7] = static_cast<uint8_t>(value);
  return ssc;
}

class SecureMessagingRig : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    // The module's setting file is absent: the key is the default one.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The old value is kept so TearDown can restore it, or unset the variable when there was none.
    // The override comes before Start and before the key is read.
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    Start(TokenCard(vcard::kClass64K, true));
    BindCard(card64, TavuBaseClass::kVersion64K);
    unsigned char key[ModuleSettings::kSecureMessagingKeySize];
    ModuleSettings::SecureMessagingKey(key);
    // The same key serves for both encryption and MAC.
    card64.SetSecureMessagingKeys(key, key);
    ASSERT_EQ(card64.SelectFile(kDfFid), 1);
    const unsigned char pin[4] = {'1', '2', '3', '4'};
    ASSERT_EQ(card64.VerifyPIN(0x81, pin, 4), 1);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // The environment is put back before the base class disconnects.
    CardRig::TearDown();
  }
  Tavu5_64_Class card64;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(SecureMessagingRig, WrappedKeyRecordMatchesTheReferenceAndLandsOnTheCard) {
  const unsigned char fid[2] = {0x41, 0x02};
  ASSERT_EQ(card64.SelectFile(fid), 1);
  const Bytes aes = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  const size_t mark = Mark();
  ASSERT_EQ(card64.WriteKeyRecord(3, 0x83, 3, 0xFF, 0xFFFF, aes.data(), 16, 0x02, true), 1);

  const std::vector<std::string> trace = Apdus(mark);
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_EQ(trace[0], "> 00 84 00 00 08");
  const Bytes challengeAnswer = Hex(trace[1].substr(2));
  ASSERT_EQ(challengeAnswer.size(), 10u);
  // The first 8 bytes of the 10-byte challenge answer seed the counter. It is incremented once
  // before the command is wrapped and once more before the answer's MAC.
  Bytes ssc(challengeAnswer.begin(), challengeAnswer.begin() + 8);

  // The plain record is 22 bytes: padded to 24 with 80 00, indicator 01.
  Bytes plain = Hex("83 03 FF FF FF 02");
  plain.insert(plain.end(), aes.begin(), aes.end());
  Bytes padded = plain;
  padded.push_back(0x80);
  while (padded.size() % 8) padded.push_back(0x00);
  ssc = Count(ssc);
  const Bytes cryptogram = Tdes(ssc, padded);
  // The 24-byte cryptogram plus the padding indicator gives object length 25. The Lc checked below
  // is the 27 object bytes plus the six of the MAC object, 33.
  Bytes objects = {0x87, static_cast<uint8_t>(cryptogram.size() + 1), 0x01};
  objects.insert(objects.end(), cryptogram.begin(), cryptogram.end());
  // The MAC covers a header object carrying the command's 0C DC 03 04, then the cryptogram object.
  Bytes macInput = Hex("89 04 0C DC 03 04");
  macInput.insert(macInput.end(), objects.begin(), objects.end());
  const Bytes mac = MacOf(ssc, macInput);
  EXPECT_EQ(trace[2], "> 0C DC 03 04 " + HexOf(Bytes{static_cast<uint8_t>(objects.size() + 6)}) + " " +
                          HexOf(objects) + " 8E 04 " + HexOf(mac));
  EXPECT_EQ(trace[3], "< 61 0A");
  EXPECT_EQ(trace[4], "> 00 C0 00 00 0A");
  ssc = Count(ssc);
  // The answer's MAC covers the same header object followed by the status object 99 02 90 00,
  // under the counter incremented once more.
  EXPECT_EQ(trace[5], "< 99 02 90 00 8E 04 " + HexOf(MacOf(ssc, Hex("89 04 0C DC 03 04 99 02 90 00"))) + " 90 00");

  // The card stores the 22-byte plain record padded with zeros to the file's 38-byte record
  // length.
  EXPECT_EQ(CardNow().find({0x3F00, 0x4100, 0x4102})->records[2], [&] {
    Bytes record = plain;
    record.resize(38, 0x00);
    return record;
  }());
  // Plain UPDATE RECORD is refused on this file.
  EXPECT_EQ(card64.WriteRecord(3, plain.size(), plain.data()), 0);
}

TEST_F(SecureMessagingRig, AnotherKeyIsRefusedByTheCard) {
  const unsigned char fid[2] = {0x41, 0x02};
  ASSERT_EQ(card64.SelectFile(fid), 1);
  unsigned char other[16];
  std::fill(other, other + 16, 0x42);
  // Both keys now differ from the card's, so the wrapped write is refused with 69 88 and record 4
  // stays all zeros.
  card64.SetSecureMessagingKeys(other, other);
  const Bytes aes(16, 0x01);
  const size_t mark = Mark();
  EXPECT_EQ(card64.WriteKeyRecord(4, 0x84, 3, 0xFF, 0xFFFF, aes.data(), 16, 0x02, true), 0);
  EXPECT_EQ(Apdus(mark).back(), "< 69 88");
  EXPECT_EQ(CardNow().find({0x3F00, 0x4100, 0x4102})->records[3], Bytes(38, 0x00));
}

TEST_F(SecureMessagingRig, KeyGenerationThroughTheDummyFile) {
  // Only the presence of each command is checked, not their order.
  const size_t mark = Mark();
  ASSERT_EQ(card64.GenerateKeyPair(0, kPublicFid, kPrivateFid, 2048, kExponent), 1);
  const std::vector<std::string> commands = Commands(mark);
  auto sent = [&](const std::string& line) {
    return std::find(commands.begin(), commands.end(), line) != commands.end();
  };
  EXPECT_TRUE(sent("> 00 A4 00 00 02 41 F0"));
  EXPECT_TRUE(sent("> 00 22 01 B6 0A 80 01 10 81 02 41 F0 95 01 40"));
  EXPECT_TRUE(sent("> 00 46 00 00 12 10 06 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 01"));
  EXPECT_TRUE(sent("> 80 DA 00 02 02 41 F1"));
  EXPECT_TRUE(sent("> 00 84 00 00 08"));
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("> 8C DA", 0) == 0; }),
            6);  // the 640 component bytes in 5 chunks of 128, then the header

  const vcard::CardState state = CardNow();
  // After the move the dummy file 41F0 holds only zero bytes, and the real key files carry the
  // headers checked below.
  const vcard::CardFile* dummy = state.find({0x3F00, 0x4100, 0x41F0});
  ASSERT_NE(dummy, nullptr);
  EXPECT_TRUE(std::all_of(dummy->data.begin(), dummy->data.end(), [](uint8_t b) { return b == 0; }));
  const vcard::CardFile* priv = state.find({0x3F00, 0x4100, 0x41F1});
  EXPECT_EQ(HexOf(priv->data.data(), 5), "06 10 41 31 03");
  const vcard::CardFile* pub = state.find({0x3F00, 0x4100, 0x4131});
  EXPECT_EQ(HexOf(pub->data.data(), 5), "00 10 41 F1 03");

  // The moved key signs, and OpenSSL verifies with the public key read back.
  Tavu5Class::KeyDataType back;
  ASSERT_EQ(card64.ReadPukRecord(kPublicFid, &back, false), 1);
  // This is the 64 KB card, so the read-back values and the signature below are used without
  // reversal.
  Key key = PublicKey(Bytes(back.Public.N.Value, back.Public.N.Value + back.Public.N.Length), back.Public.E);
  const std::string message = "moved with secure messaging";
  const Bytes block = Pkcs1Block(message, 256);
  const unsigned char mse[5] = {0x00, 0x22, 0x01, 0xB8, 0x0A};
  const Bytes data = Hex("80 01 12 81 02 41 F1 95 01 FF");
  unsigned short sw = 0;
  ASSERT_EQ(card64.MSEset(mse, data.data(), data.size(), &sw), 1);
  Bytes signature(256);
  unsigned long length = signature.size();
  ASSERT_EQ(card64.Encrypt(block.data(), block.size(), signature.data(), &length, false, false, nullptr, nullptr), 1);
  EXPECT_TRUE(VerifySha256(key.get(), message, signature));
}

}  // namespace
}  // namespace cardrig
