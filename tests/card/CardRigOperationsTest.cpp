// The card's SHA-1, the hash recovered from a signature, the run across a
// new connection and the mutual authentication, through pcscd and the
// virtual card, compared with the trace and with OpenSSL.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>

#include "CardCrypto.h"
#include "CardRig.h"
#include "CryptoReference.h"
#include "KeyFile.h"
#include "LogCapture.h"
#include "Tavu5_32.h"
#include "Tavu5_64.h"

namespace cardrig {
namespace {

const unsigned char kDfFid[2] = {0x41, 0x00};
const unsigned char kMfFid[2] = {0x3F, 0x00};
const unsigned char kPublicFid[2] = {0x41, 0x31};
const unsigned char kPrivateFid[2] = {0x41, 0xF1};

Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + length));
}

Bytes Sha1(const Bytes& data) {
  Bytes hash(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), hash.data());
  return hash;
}

// ---- SHA1Hash ----

struct HashCase {
  size_t length;
  // The PERFORM SECURITY OPERATION headers, in order.
  std::vector<std::string> headers;
};

std::vector<std::string> FullChunksThen(size_t full, const std::string& last) {
  std::vector<std::string> headers(full, "10 2A 90 80 80");
  headers.push_back(last);
  return headers;
}

TEST_F(CardRig, Sha1HashIsOpenSslsSha1InChunksOf128) {
  Start(TokenCard(vcard::kClass64K));
  Tavu5_64_Class card64;
  BindCard(card64, TavuBaseClass::kVersion64K);
  const HashCase cases[] = {{0, {"00 2A 90 80 00"}},
                            {1, {"00 2A 90 80 01"}},
                            {127, {"00 2A 90 80 7F"}},
                            {128, {"00 2A 90 80 80"}},
                            {129, FullChunksThen(1, "00 2A 90 80 01")},
                            {256, FullChunksThen(1, "00 2A 90 80 80")},
                            {4000, FullChunksThen(31, "00 2A 90 80 20")}};
  for (const HashCase& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    Bytes data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    unsigned char out[20] = {};
    const size_t mark = Mark();
    ASSERT_EQ(card64.SHA1Hash(data.data(), data.size(), out), 1);
    EXPECT_EQ(Bytes(out, out + 20), Sha1(data));

    const std::vector<std::string> trace = Apdus(mark);
    ASSERT_EQ(trace.size(), 2 * (c.headers.size() + 2));
    EXPECT_EQ(trace[0], "> 00 22 01 AA 03 80 01 20");
    EXPECT_EQ(trace[1], "< 90 00");
    Bytes sent;
    for (size_t i = 0; i < c.headers.size(); ++i) {
      const std::string& command = trace[2 + 2 * i];
      EXPECT_EQ(command.substr(0, 16), "> " + c.headers[i]);
      const Bytes chunk = Hex(command.substr(std::min<size_t>(command.size(), 17)));
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      EXPECT_EQ(trace[3 + 2 * i], i + 1 < c.headers.size() ? "< 90 00" : "< 61 14");
    }
    EXPECT_EQ(sent, data);
    EXPECT_EQ(trace[trace.size() - 2], "> 00 C0 00 00 14");
    EXPECT_EQ(trace.back(), "< " + HexOf(out, 20) + " 90 00");
  }

  // One chunked case byte for byte.
  Bytes data(129);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  unsigned char out[20] = {};
  const size_t mark = Mark();
  ASSERT_EQ(card64.SHA1Hash(data.data(), data.size(), out), 1);
  EXPECT_EQ(Commands(mark),
            (std::vector<std::string>{"> 00 22 01 AA 03 80 01 20", "> 10 2A 90 80 80 " + HexOf(data.data(), 128),
                                      "> 00 2A 90 80 01 80", "> 00 C0 00 00 14"}));
  EXPECT_EQ(Bytes(out, out + 20), Sha1(data));
}

// ---- VerifySign ----

using vcard::Pkey;

// One 2048-bit key for every case (a signature of two chunks).
EVP_PKEY* SigningKey() {
  static const Pkey key = vcard::rsaGenerate(2048, 65537);
  return key.get();
}

// Signs the 20 bytes as SignHashedData has the card sign them: type 1
// padding of the raw hash, no DigestInfo.
Bytes OpenSslSign(const Bytes& hash) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, SigningKey(), nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  size_t length = 256;
  Bytes signature(length);
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &length, hash.data(), hash.size()), 1);
  signature.resize(length);
  return signature;
}

class VerifySignRig : public CardRig, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    vcard::CardState state = TokenCard(GetParam());
    const vcard::KeyLayout layout{Is32K()};
    auto parts = vcard::rsaPublicOf(SigningKey());
    auto crt = vcard::rsaCrtOf(SigningKey(), 128);
    ASSERT_TRUE(parts && crt);
    ASSERT_TRUE(vcard::storePublicKey(*state.find({0x3F00, 0x4100, 0x4131}), layout, 16, 0x41F1, *parts));
    ASSERT_TRUE(vcard::storeCrtKey(*state.find({0x3F00, 0x4100, 0x41F1}), layout, 16, 0x4131, *crt));
    Start(state);
    if (Is32K()) {
      BindCard(card32, GetParam());
      cardObject = &card32;
    } else {
      BindCard(card64, GetParam());
      cardObject = &card64;
    }
    ASSERT_EQ(cardObject->SelectFile(kDfFid), 1);
  }
  bool Is32K() const { return GetParam() != vcard::kClass64K; }
  // The 32 KB card takes and gives operands least significant byte first.
  Bytes CardOrder(const Bytes& b) const { return Is32K() ? Reversed(b) : b; }

  Tavu5_32_Class card32;
  Tavu5_64_Class card64;
  Tavu5Class* cardObject = nullptr;
};

// Recovering the hash is a public operation; the card runs it with the
// public part of a private key file as well, once the User PIN that guards
// that file is verified. Before, it refuses the chain's first command, and
// the reader's repair, with no PIN to present, sends it once more.
TEST_P(VerifySignRig, RecoversTheHashOpenSslSigned) {
  const Bytes hash = Sha1(Bytes{'v', 'e', 'r', 'i', 'f', 'y'});
  const Bytes signature = CardOrder(OpenSslSign(hash));
  ASSERT_EQ(signature.size(), 256u);
  unsigned char out[20] = {};
  size_t mark = Mark();
  EXPECT_EQ(cardObject->VerifySign(signature.data(), signature.size(), out, kPrivateFid), 0);
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "< 90 00",
                                                   "> 10 2A 90 9E 80 " + HexOf(signature.data(), 128), "< 69 82",
                                                   "> 10 2A 90 9E 80 " + HexOf(signature.data(), 128), "< 69 82"}));
  const auto* pin = reinterpret_cast<const unsigned char*>(kUserPin);
  ASSERT_EQ(cardObject->VerifyPIN(0x81, pin, 4), 1);
  mark = Mark();
  ASSERT_EQ(cardObject->VerifySign(signature.data(), signature.size(), out, kPrivateFid), 1);
  EXPECT_EQ(Bytes(out, out + 20), CardOrder(hash));
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "< 90 00",
                                                   "> 10 2A 90 9E 80 " + HexOf(signature.data(), 128), "< 90 00",
                                                   "> 00 2A 90 9E 80 " + HexOf(signature.data() + 128, 128), "< 61 14",
                                                   "> 00 C0 00 00 14", "< " + HexOf(out, 20) + " 90 00"}));

  // The public key file serves as well.
  std::fill(out, out + 20, 0);
  ASSERT_EQ(cardObject->VerifySign(signature.data(), signature.size(), out, kPublicFid), 1);
  EXPECT_EQ(Bytes(out, out + 20), CardOrder(hash));

  // A signature of other data, or a changed one, does not verify.
  Bytes changed = signature;
  changed[100] ^= 0x01;
  mark = Mark();
  EXPECT_EQ(cardObject->VerifySign(changed.data(), changed.size(), out, kPrivateFid), 0);
  EXPECT_EQ(Apdus(mark).back(), "< 63 00");
}

INSTANTIATE_TEST_SUITE_P(Classes, VerifySignRig, ::testing::Values(vcard::kClass32K, vcard::kClass64K),
                         [](const auto& info) { return info.param == vcard::kClass64K ? "card9540" : "card9520"; });

// ---- TestRunAPDU ----

TEST_F(CardRig, TestRunAPDUSendsItsCommandsAcrossANewConnection) {
  Start(TokenCard(vcard::kClass64K));
  Tavu5_64_Class card64;
  BindCard(card64, TavuBaseClass::kVersion64K);
  const SCARDHANDLE own = reader->SlotHandle(0);
  const std::vector<std::string> run = {"> 00 84 00 00 08",       "> 00 A4 00 00 02 3F 00", "> 00 A4 00 00 02 41 00",
                                        "> 00 A4 00 00 02 50 32", "> 00 A4 00 00 02 3F 00", "> 00 A4 00 00 02 41 00",
                                        "> 00 A4 00 00 02 50 32", "> 00 84 00 00 08"};
  const size_t mark = Mark();
  ASSERT_EQ(card64.TestRunAPDU(0), 1);
  EXPECT_EQ(Commands(mark), run);
  // The card object and the slot have their own handle back, and it works.
  EXPECT_EQ(card64.hCard, own);
  EXPECT_EQ(reader->SlotHandle(0), own);
  EXPECT_EQ(card64.SelectFile(kDfFid), 1);
}

// ---- MutualAuthenticate ----

const Bytes kMacKey = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87};

// Two-key triple DES ECB, no padding, straight from OpenSSL.
Bytes Des2Ecb(const Bytes& key, const Bytes& in, bool encrypt) {
  return vcardtest::refCipher("DES-EDE-ECB", key, {}, in, encrypt);
}

// A 64 KB card in RX7 mode whose key record file 0002 holds the secure
// messaging key as key 81 and a second two-key triple DES key as key 82.
class MutualAuthenticationRig : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    vcard::CardState state = TokenCard(vcard::kClass64K, true);
    Bytes record = Hex("82 03 FF FF FF 04");
    record.insert(record.end(), kMacKey.begin(), kMacKey.end());
    record.resize(37, 0x00);
    state.find({0x3F00, 0x0002})->records[1] = record;
    Start(state);
    card64.Bind(reader.get(), reader->SlotHandle(0), &log.Log(), &token, TavuBaseClass::kVersion64K);
    card64.SetSecureMessagingKeys(kSmKey.data(), kMacKey.data());
    ASSERT_EQ(card64.SelectFile(kMfFid), 1);
  }
  std::vector<std::string> TraceFrom(size_t mark) const {
    const std::vector<std::string> all = card->Trace();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }

  LogCapture log;
  Tavu5_64_Class card64;
  unsigned char enc[16] = {};
  unsigned char mac[16] = {};
};

TEST_F(MutualAuthenticationRig, BothSidesDeriveTheSameSessionKeys) {
  const size_t mark = Mark();
  ASSERT_EQ(card64.MutualAuthenticate(0x81, 0x82, enc, mac), 1);
  const std::vector<std::string> trace = TraceFrom(mark);
  ASSERT_EQ(trace.size(), 9u);
  EXPECT_EQ(trace[0], "> 00 22 C1 A4 03 83 01 82");
  EXPECT_EQ(trace[1], "< 90 00");
  EXPECT_EQ(trace[2], "> 00 84 00 00 08");
  const Bytes cardChallenge = Slice(Hex(trace[3].substr(2)), 0, 8);
  EXPECT_EQ(trace[3], "< " + HexOf(cardChallenge) + " 90 00");
  ASSERT_EQ(trace[4].substr(0, 17), "> 00 82 00 81 10 ");
  const Bytes hostCryptogram = Hex(trace[4].substr(17));
  ASSERT_EQ(hostCryptogram.size(), 16u);
  EXPECT_EQ(trace[5], "< 61 08");
  EXPECT_EQ(trace[7], "> 00 C0 00 00 08");

  // The host sent E(K_ENC, RND.IFD || RND.ICC) ...
  const Bytes challenges = Des2Ecb(kSmKey, hostCryptogram, false);
  EXPECT_EQ(Slice(challenges, 8, 8), cardChallenge);
  const Bytes hostChallenge = Slice(challenges, 0, 8);
  EXPECT_EQ(Bytes(card64.HostChallenge, card64.HostChallenge + 8), hostChallenge);
  // ... and the card answered E(K_MAC, RND.IFD rotated left by one byte).
  Bytes rotated = Slice(hostChallenge, 1, 7);
  rotated.push_back(hostChallenge[0]);
  const Bytes cardCryptogram = Des2Ecb(kMacKey, rotated, true);
  EXPECT_EQ(trace[8], "< " + HexOf(cardCryptogram) + " 90 00");

  Bytes derivation = Slice(cardChallenge, 4, 4);
  for (const Bytes& part : {Slice(hostChallenge, 0, 4), Slice(cardChallenge, 0, 4), Slice(hostChallenge, 4, 4)})
    derivation.insert(derivation.end(), part.begin(), part.end());
  const Bytes sessionEnc = Des2Ecb(kSmKey, derivation, true);
  const Bytes sessionMac = Des2Ecb(kMacKey, derivation, true);
  EXPECT_EQ(Bytes(enc, enc + 16), sessionEnc);
  EXPECT_EQ(Bytes(mac, mac + 16), sessionMac);
  // The card derived the same when it accepted the host.
  EXPECT_EQ(trace[6], "# session keys ENC " + HexOf(sessionEnc) + " MAC " + HexOf(sessionMac));
  // Secure messaging keeps its keys.
  EXPECT_EQ(Bytes(card64.ENCKey, card64.ENCKey + 16), kSmKey);
  EXPECT_EQ(Bytes(card64.MACKey, card64.MACKey + 16), kMacKey);

  // The log shows the exchange; the session keys only as XX.
  const std::string text = log.Text();
  const std::string masked = "\t XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX\n";
  EXPECT_NE(text.find("\nTavu5Class::MutualAuthenticate() - Enter"), std::string::npos);
  EXPECT_NE(text.find("\nMutAuth CMP\t" + HexOf(cardCryptogram) + " \n"), std::string::npos);
  EXPECT_NE(text.find("\nMutAuth DD\t" + HexOf(derivation) + " \n"), std::string::npos);
  EXPECT_NE(text.find("\nMutAuth SK ENC" + masked), std::string::npos);
  EXPECT_NE(text.find("\nMutAuth SK MAC" + masked), std::string::npos);
  EXPECT_NE(text.find("\nTavu5Class::MutualAuthenticate() - Exit"), std::string::npos);
  EXPECT_EQ(text.find(HexOf(sessionEnc)), std::string::npos);
  EXPECT_EQ(text.find(HexOf(sessionMac)), std::string::npos);
}

TEST_F(MutualAuthenticationRig, AWrongKeyIsRefused) {
  const Bytes other(16, 0x42);
  auto zeroed = [&] {
    return std::all_of(enc, enc + 16, [](unsigned char b) { return b == 0; }) &&
           std::all_of(mac, mac + 16, [](unsigned char b) { return b == 0; });
  };
  // The card refuses a host that does not hold its ENC key.
  card64.SetSecureMessagingKeys(other.data(), kMacKey.data());
  size_t mark = Mark();
  EXPECT_EQ(card64.MutualAuthenticate(0x81, 0x82, enc, mac), 0);
  std::vector<std::string> trace = Apdus(mark);
  EXPECT_EQ(trace.back(), "< 63 00");
  EXPECT_TRUE(zeroed());

  // The host refuses a card whose answer was not made with its MAC key.
  card64.SetSecureMessagingKeys(kSmKey.data(), other.data());
  std::fill(enc, enc + 16, 0xEE);
  mark = Mark();
  EXPECT_EQ(card64.MutualAuthenticate(0x81, 0x82, enc, mac), 0);
  trace = Apdus(mark);
  ASSERT_EQ(trace.size(), 8u);
  EXPECT_EQ(trace[5], "< 61 08");
  EXPECT_TRUE(zeroed());
  EXPECT_NE(log.Text().find("Tavu5Class::MutualAuthenticate() - Error, Card Cryptogram"), std::string::npos);

  // A key the card does not hold under the reference.
  card64.SetSecureMessagingKeys(kSmKey.data(), kMacKey.data());
  mark = Mark();
  EXPECT_EQ(card64.MutualAuthenticate(0x81, 0x85, enc, mac), 0);
  EXPECT_EQ(Apdus(mark), (std::vector<std::string>{"> 00 22 C1 A4 03 83 01 85", "< 6A 88"}));
  // The right keys still pass.
  EXPECT_EQ(card64.MutualAuthenticate(0x81, 0x82, enc, mac), 1);
}

}  // namespace
}  // namespace cardrig
