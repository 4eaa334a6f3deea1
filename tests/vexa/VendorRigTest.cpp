// Vendor initialisation and PKCS#12 import through pcscd with the virtual
// card: the PIN records on the card's own trace, then a key imported from a
// file made by openssl signs what the certificate verifies (run inside
// rig/pcsc-world).
#include <gtest/gtest.h>

#include <PCSC/winscard.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Debug.h"
#include "MyP12Class.h"
#include "P12Files.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5TokenVexa.h"
#include "TokenState.h"
#include "VirtualCard.h"

namespace {

// One profile run against the virtual card through pcscd.
struct RigCase {
  const char* name;
  unsigned cardClass;
  bool rx7;
  int slot;
  const char* soRecord;    // UPDATE RECORD of 0001 as the card receives it
  const char* userRecord;  // UPDATE RECORD of 4101
};

// Each case gets its own temporary home directory, a blank card file and a reader connected to the
// case's slot.
class VendorRig : public ::testing::TestWithParam<RigCase> {
 protected:
  void SetUp() override {
    // The test refuses to run outside the pcsc-world environment.
    ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
    ASSERT_TRUE(vendortest::Files().ok());
    // Points HOME and the XDG directories at the temporary directory, so caches and config land
    // there.
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, dir.path().c_str(), 1);
    const RigCase& c = GetParam();
    // A blank card of the case's class is saved to card.state, which the VirtualCard serves with
    // its trace file.
    rig::CreateBlankCard(dir.File("card.state"), c.cardClass, "0102030405A0");
    card = std::make_unique<rig::VirtualCard>(c.slot, dir.File("card.state"), dir.File("card.trace"));
    card->Insert();
    reader = std::make_unique<ReaderClass>(&dc);
    reader->ListReaders();
    // The connection is made before token knows its slot, so SlotIndex and NumberOfSlots match the
    // listed readers.
    ASSERT_TRUE(reader->Connect(c.slot, false, false));
    token.PinCache = &cache;
    token.SlotIndex = static_cast<uint8_t>(c.slot);
    token.NumberOfSlots = reader->NumReaders;
  }
  // Leaves the card in place on every connected slot. It does nothing if SetUp failed before the
  // reader existed.
  void TearDown() override {
    if (!reader) return;
    for (unsigned i = 0; i < reader->NumReaders; ++i)
      if (reader->SlotHandle(i)) reader->Disconnect(reader->SlotHandle(i), SCARD_LEAVE_CARD);
  }
  SCARDHANDLE Handle() const { return reader->SlotHandle(GetParam().slot); }
  // Keeps only trace lines that start with "> ", the commands sent to the card, with that marker
  // removed.
  std::vector<std::string> Commands(size_t from) const {
    std::vector<std::string> out;
    for (const std::string& line : card->Apdus(from))
      if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
    return out;
  }

  // Temporary directory holding the card state, the trace and the redirected home.
  rig::TempDir dir;
  std::unique_ptr<rig::VirtualCard> card;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

TEST_P(VendorRig, InitialisedTokenImportsAKeyThatSigns) {
  const RigCase& c = GetParam();
  std::string label = "Rig Vendor", user = "123456", so = "7654321";
  // Maximum lengths of 8 apply to both PINs. Two key pairs are asked for.
  CK_VEXA_TOKEN_INFO info{};
  info.pLabel = label.data();
  info.pUserPin = reinterpret_cast<CK_BYTE_PTR>(user.data());
  info.ulUserPinLen = user.size();
  info.ulUserPinErrorLimit = 3;
  info.ulUserPinMinLen = 6;
  info.ulUserPinMaxLen = 8;
  info.pSoPin = reinterpret_cast<CK_BYTE_PTR>(so.data());
  info.ulSoPinLen = so.size();
  info.ulSoPinErrorLimit = 5;
  info.ulSoPinMinLen = 7;
  info.ulSoPinMaxLen = 8;
  info.ulMaxRsaKeyPairs = 2;
  info.IsClearCardEnabled = 1;

  // Trace position before the init, so Commands shows only what the init sent.
  const size_t mark = card->Apdus().size();
  {
    CardConnection lent = CardConnection::Adopt(*reader, static_cast<unsigned long>(c.slot), Handle());
    Tavu5TokenClass facade(lent, &dc, &token, Tavu5TokenClass::Transaction::None);
    const char* reason = nullptr;
    // Fills reason on failure, and the ASSERT below prints it.
    const CK_RV rv = RunVexaInit(facade, lent, &token, c.rx7, &info, &reason);
    // The slot's connection stays the fixture's, released at its end.
    lent.Abandon();
    ASSERT_EQ(rv, static_cast<CK_RV>(CKR_OK)) << reason;
  }
  const auto commands = Commands(mark);
  // Each expected UPDATE RECORD must appear exactly once in the card's own trace.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string(c.soRecord)), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string(c.userRecord)), 1);

  // Reconnects, then detects the card again from scratch.
  ASSERT_TRUE(reader->Connect(static_cast<unsigned long>(c.slot), false, false));
  token.CardVersion = TavuBaseClass::kVersionUnknown;
  Tavu5TokenClass facade(reader.get(), Handle(), &dc, &token, Tavu5TokenClass::Transaction::Held);
  ASSERT_EQ(facade.IsRX7(), c.rx7);
  Tavu5Class* bound = facade.GetCard();
  // The user PIN must verify before the import.
  ASSERT_EQ(bound->VerifyPIN(0x81, reinterpret_cast<const unsigned char*>(user.data()), user.size()), 1);

  // Opens the test PKCS#12 file with the shared password, then writes its contents to the card
  // through the facade.
  MyP12Class p12(&dc);
  ASSERT_EQ(p12.Execute(vendortest::Files().Path("legacy.p12").c_str(),
                        reinterpret_cast<const unsigned char*>(vendortest::kPassword),
                        std::strlen(vendortest::kPassword)),
            1);
  ASSERT_EQ(p12.FileToCard(&facade, &token), static_cast<CK_RV>(CKR_OK));

  unsigned char hash[SHA_DIGEST_LENGTH];
  const char message[] = "signed through pcscd";
  // sizeof(message) - 1 leaves out the string's NUL from the hash.
  SHA1(reinterpret_cast<const unsigned char*>(message), sizeof(message) - 1, hash);
  // Only the 0x9520 card takes the hash and returns the signature in reversed byte order.
  const bool littleEndian = c.cardClass == 0x9520;
  unsigned char input[SHA_DIGEST_LENGTH];
  std::memcpy(input, hash, sizeof(hash));
  if (littleEndian) std::reverse(input, input + sizeof(input));
  std::vector<unsigned char> signature(512);
  unsigned long length = signature.size();
  const unsigned char keyFid[2] = {0x41, 0xF1};
  // Signs with the key file 41 F1. length comes in as the 512-byte buffer size and comes back as
  // the signature's size.
  ASSERT_EQ(bound->SignHashedData(input, signature.data(), &length, keyFid), 1);
  signature.resize(length);
  if (littleEndian) std::reverse(signature.begin(), signature.end());
  auto cert = vendortest::Files().Certificate();
  ASSERT_TRUE(cert);
  // The reversed-back signature must verify against the original hash with the certificate from
  // the same files.
  EXPECT_TRUE(vendortest::VerifiesRaw(cert.get(), signature, hash, sizeof(hash)));
}

// On Card32, Lc 09 covers the record's 2 header bytes plus the 7 PIN bytes. On the others, Lc 0A
// adds the length byte 07.
INSTANTIATE_TEST_SUITE_P(
    Profiles, VendorRig,
    ::testing::Values(RigCase{"Card32", 0x9520, false, 0, "00 DC 01 04 09 81 55 37 36 35 34 33 32 31",
                              "00 DC 01 04 08 81 33 31 32 33 34 35 36"},
                      RigCase{"Card64Kelvane", 0x9540, false, 2, "00 DC 01 04 0A 81 55 07 37 36 35 34 33 32 31",
                              "00 DC 01 04 09 81 33 06 31 32 33 34 35 36"},
                      RigCase{"RX7", 0x9540, true, 0, "00 DC 01 04 0A 81 55 07 37 36 35 34 33 32 31",
                              "00 DC 01 04 09 81 33 06 31 32 33 34 35 36"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
