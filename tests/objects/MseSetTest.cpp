// MSE SET templates as the card receives them, the single retry after a full
// security environment memory, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardFixture.h"
#include "Cipher.h"
#include "LogCapture.h"
#include "Tavu5.h"
#include "Tavu5Token.h"

namespace {

// Command expected between a refused MSE SET and its one retry; the retry tests answer it with 90
// 00.
const char* const kSelectError = "00 A4 00 00 08 41 02 41 02 41 02 41 02";

// The environment goes through the token facade of a 64 KB card; what the
// facade sends while it binds the card is answered "file not found" and is
// not part of the tests, nor what it sends at its end.
class MseSetFixture : public CardFixture {
 protected:
  // The card version is set before the facade is built; the binding answers are queued first, and
  // then script and record are cleared so each test sees only its own exchanges.
  void SetUp() override {
    CardFixture::SetUp();
    token.CardVersion = TavuBaseClass::kVersion64K;
    for (int i = 0; i < kBindingExchanges; ++i) Expect("", "6A 82");
    facade = std::make_unique<Tavu5TokenClass>(reader.get(), reader->SlotHandle(0), &dc, &token,
                                               Tavu5TokenClass::Transaction::None,
                                               TavuBaseClass::kVersion64K);
    // Dropping answers the binding did not use keeps a test's Expect calls first in line; clearing
    // sent makes the counts below, such as 3 for the retry, cover only MSE exchanges.
    pcsc.script.clear();
    pcsc.sent.clear();
    // The cipher logs into the capture, whose text the tests compare exactly.
    cipher.Log = &capture.Log();
  }
  // Answers are queued again before the reset, since the facade's destructor runs exchanges of its
  // own.
  void TearDown() override {
    // The facade's end may read the slot cache once more.
    for (int i = 0; i < kBindingExchanges; ++i) Expect("", "6A 82");
    facade.reset();
  }
  // Number of "6A 82" answers queued both at setup and at teardown.
  static constexpr int kBindingExchanges = 16;
  std::unique_ptr<Tavu5TokenClass> facade;
  CipherClass cipher;
  LogCapture capture;
};

struct MseCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  std::string parameter;  // hex; "-" for a null pParameter with length 8
  uint16_t keyFileId;
  uint8_t keyId;
  uint8_t templateChoice;
  std::string apdu;
};

class MseSetTemplates : public MseSetFixture, public ::testing::WithParamInterface<MseCase> {};

TEST_P(MseSetTemplates, SendsTheExactCommand) {
  const auto& c = GetParam();
  // "-" yields no bytes, so pParameter is null while ulValueLen stays 8; the command must then
  // carry no IV.
  std::vector<unsigned char> parameter = Bytes(c.parameter == "-" ? "" : c.parameter);
  CK_MECHANISM mechanism{c.mechanism, parameter.empty() ? nullptr : parameter.data(),
                         c.parameter == "-" ? 8 : parameter.size()};
  cipher.KeyFileId = c.keyFileId;
  // Exactly one exchange is scripted; ExpectScriptDone then shows it was the only one used.
  Expect(c.apdu, "90 00");
  EXPECT_EQ(cipher.MseSet(facade.get(), &mechanism, c.keyId, c.templateChoice), 1);
  ExpectScriptDone();
  // A successful call logs Enter and OK with no Exit line, unlike the refusals below.
  EXPECT_EQ(capture.Text(), "\nCipherClass::MseSet() - Enter.\nCipherClass::MseSet: OK..");
}

const std::string kIv8 = "11 22 33 44 55 66 77 88";
const std::string kIv16 = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";

// In these commands the key file id shows as its two bytes (0x4132 gives 41 32) and the key id as
// the byte after 83 01: 5 gives 85, 1 gives 81, 0x85 gives 05. The fifth byte counts the bytes
// after it: 9, 19 (0x13) with the ten-byte 87 08 IV entry, 27 (0x1B) with the 16-byte one. A
// 4-byte or null DES parameter, and any ECB parameter, send no IV. Template choices 0 and 2 give
// the same RSA command.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, MseSetTemplates,
    ::testing::Values(
        MseCase{"RsaEncryptPublicKeyOfPair2", CKM_RSA_PKCS, "", 0x4132, 2, 0,
                "00 22 01 B8 0A 80 01 12 81 02 41 32 95 01 FF"},
        MseCase{"RsaX509Confidentiality", CKM_RSA_X_509, "", 0x41F3, 3, 2,
                "00 22 01 B8 0A 80 01 12 81 02 41 F3 95 01 FF"},
        MseCase{"RsaDigitalSignature", CKM_RSA_PKCS, "", 0x41F2, 2, 1, "00 22 01 B6 0A 80 01 10 81 02 41 F2 95 01 FF"},
        MseCase{"RsaX509DigitalSignature", CKM_RSA_X_509, "", 0x41F1, 1, 1,
                "00 22 01 B6 0A 80 01 10 81 02 41 F1 95 01 FF"},
        MseCase{"Sha1Rsa", CKM_SHA1_RSA_PKCS, "", 0x41F4, 4, 0, "00 22 01 B8 0A 80 01 13 81 02 41 F4 95 01 40"},
        MseCase{"Sha256RsaIgnoresTheChoice", CKM_SHA256_RSA_PKCS, "", 0x41F5, 5, 1,
                "00 22 01 B8 0A 80 01 13 81 02 41 F5 95 01 40"},
        MseCase{"DesEcb", CKM_DES_ECB, "", 0, 5, 0, "00 22 01 B8 09 80 01 01 83 01 85 95 01 FF"},
        MseCase{"DesCbcWith8ByteIv", CKM_DES_CBC, kIv8, 0, 1, 0,
                "00 22 01 B8 13 80 01 03 87 08 " + kIv8 + " 83 01 81 95 01 FF"},
        MseCase{"DesCbcWith4ByteParameterSendsNoIv", CKM_DES_CBC, "01 02 03 04", 0, 1, 0,
                "00 22 01 B8 09 80 01 03 83 01 81 95 01 FF"},
        MseCase{"DesCbcPadWithNullParameterSendsNoIv", CKM_DES_CBC_PAD, "-", 0, 2, 0,
                "00 22 01 B8 09 80 01 03 83 01 82 95 01 FF"},
        MseCase{"Des3Ecb", CKM_DES3_ECB, kIv8, 0, 6, 0, "00 22 01 B8 09 80 01 00 83 01 86 95 01 FF"},
        MseCase{"Des3Cbc", CKM_DES3_CBC, kIv8, 0, 7, 0, "00 22 01 B8 13 80 01 02 87 08 " + kIv8 + " 83 01 87 95 01 FF"},
        MseCase{"Des3CbcPad", CKM_DES3_CBC_PAD, kIv8, 0, 7, 0,
                "00 22 01 B8 13 80 01 02 87 08 " + kIv8 + " 83 01 87 95 01 FF"},
        MseCase{"AesEcbKeyIdWithTopBitSet", CKM_AES_ECB, "", 0, 0x85, 0, "00 22 01 B8 09 80 01 04 83 01 05 95 01 FF"},
        MseCase{"AesCbcKey3With16ByteIv", CKM_AES_CBC, kIv16, 0, 3, 0,
                "00 22 01 B8 1B 80 01 06 87 10 " + kIv16 + " 83 01 83 95 01 FF"},
        MseCase{"AesCbcPad", CKM_AES_CBC_PAD, kIv16, 0, 9, 0,
                "00 22 01 B8 1B 80 01 06 87 10 " + kIv16 + " 83 01 89 95 01 FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null mechanism and ones with no template return 0 before any exchange; each refusal logs
// Enter, Mechanism Invalid and Exit.
TEST_F(MseSetFixture, MechanismsWithoutTemplateSendNothing) {
  CK_MECHANISM keyPairGen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
  EXPECT_EQ(cipher.MseSet(facade.get(), nullptr, 1, 0), 0);
  EXPECT_EQ(cipher.MseSet(facade.get(), &keyPairGen, 1, 0), 0);
  EXPECT_EQ(cipher.MseSet(facade.get(), &sha1, 1, 0), 0);
  EXPECT_TRUE(pcsc.sent.empty());
  const std::string refusal =
      "\nCipherClass::MseSet() - Enter.\nCipherClass::MseSet(): Mechanism Invalid.\nCipherClass::MseSet() - Exit.";
  EXPECT_EQ(capture.Text(), refusal + refusal + refusal);
}

// Three exchanges in order: the command refused with 6A 84, the select, then the same command
// accepted, with the call returning 1.
TEST_F(MseSetFixture, FullMemoryIsRetriedOnceAfterTheDummySelect) {
  const std::string apdu = "00 22 01 B8 09 80 01 04 83 01 81 95 01 FF";
  CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
  Expect(apdu, "6A 84");
  Expect(kSelectError, "90 00");
  Expect(apdu, "90 00");
  EXPECT_EQ(cipher.MseSet(facade.get(), &aes, 1, 0), 1);
  ExpectScriptDone();
  EXPECT_EQ(capture.Text(),
            "\nCipherClass::MseSet() - Enter."
            "\nCipherClass::MseSet: Error Full of Memory ... SelectFile then Retry MseSet"
            "\nCipherClass::MseSet: OK..");
}

// A second 6A 84 ends the call with 0 after exactly three commands; the retry happens at most
// once.
TEST_F(MseSetFixture, SecondRefusalIsNotRetriedAgain) {
  const std::string apdu = "00 22 01 B8 09 80 01 04 83 01 81 95 01 FF";
  CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
  Expect(apdu, "6A 84");
  Expect(kSelectError, "90 00");
  Expect(apdu, "6A 84");
  EXPECT_EQ(cipher.MseSet(facade.get(), &aes, 1, 0), 0);
  ExpectScriptDone();
  EXPECT_EQ(pcsc.sent.size(), 3u);
}

// Status 69 85 is not the full-memory case, so the one refused command is all that is sent.
TEST_F(MseSetFixture, OtherRefusalsAreNotRetried) {
  const std::string apdu = "00 22 01 B8 0A 80 01 12 81 02 41 31 95 01 FF";
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  cipher.KeyFileId = 0x4131;
  Expect(apdu, "69 85");
  EXPECT_EQ(cipher.MseSet(facade.get(), &rsa, 1, 0), 0);
  ExpectScriptDone();
  EXPECT_EQ(pcsc.sent.size(), 1u);
  EXPECT_EQ(capture.Text(),
            "\nCipherClass::MseSet() - Enter.\nCipherClass::MseSet: Error..\nCipherClass::MseSet() - Exit.");
  // Nothing in the context changed.
  EXPECT_EQ(cipher.KeyFileId, 0x4131);
  // Key 1 was asked for, yet KeyId keeps its starting 0 after the refusal.
  EXPECT_EQ(cipher.KeyId, 0);
}

TEST_F(MseSetFixture, NoCardSendsNothing) {
  CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
  // With no facade the call returns 0 before anything is sent.
  EXPECT_EQ(cipher.MseSet(nullptr, &aes, 1, 0), 0);
  EXPECT_TRUE(pcsc.sent.empty());
}

}  // namespace
