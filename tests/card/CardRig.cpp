/*
 * Helpers and fixture steps for the card tests that run against a virtual card through pcscd. Hex
 * and HexOf convert between spaced hex text and bytes, and TokenCard builds the prepared token
 * state with CardBuilder. SetUp only checks the environment and wires the PIN cache. Start must
 * run before BindCard, Mark, Apdus, Commands or CardNow, because it writes the state file, inserts
 * the virtual card, and creates and connects the reader that those steps dereference. TearDown
 * disconnects only when a slot handle exists.
 */
#include "CardRig.h"

namespace cardrig {

// Malformed text records a non-fatal failure and yields empty bytes, so the test goes on and fails
// at the comparison instead.
Bytes Hex(const std::string& text) {
  auto bytes = vcard::fromHex(text);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test: " << text;
  return bytes.value_or(Bytes{});
}

// Tests build expected trace lines from this output, so its format has to match the trace's own
// hex.
std::string HexOf(const unsigned char* data, size_t length) { return vcard::toHex(data, length, true); }

vcard::CardState TokenCard(uint16_t cardClass, bool rx7, uint8_t userTries) {
  using namespace vcard;
  // Only kClass64K counts as big; kClass64KChipIn32KMode gets the 32 KB PIN file sizes and key
  // file lengths.
  const bool big = cardClass == kClass64K;
  const uint8_t pinFdb = big ? 0x0A : 0x0C;
  const uint16_t pinLength = big ? 21 : 18;
  CardBuilder b(cardClass, kSerial);
  b.add(mfControl(0x0003))
      .add(recordControl(0x0001, pinFdb, pinLength, 1, Hex("7FFFFF01010101FF"), 0x00))
      .pin(1, 8, kSoPin);
  // The record is the six-byte header followed by the 16 bytes of kSmKey, 22 bytes in a 37-byte
  // record.
  if (rx7) b.add(recordControl(0x0002, 0x0C, 37, 4, Hex("7FFFFF01010101FF"), 0x02)).record(1, [] {
      Bytes r = Hex("81 03 FF FF FF 04");
      r.insert(r.end(), kSmKey.begin(), kSmKey.end());
      return r;
    }());
  b.add(recordControl(0x0003, 0x1C, 48, 1, Hex("7FFFFF010101FF01"), 0x00))
      .record(1, Hex("80 01 01 A4 06 83 01 01 95 01 08"))
      .add(dfControl(0x4100, Hex(rx7 ? "7FFFFF0303030101" : "7FFFFF0303030303"), 0x4103, Bytes{'T', 'A', 'V', 'U'}))
      .add(recordControl(0x4129, 0x02, 20, 2, Hex("7F00000000000000"), 0x1D))
      .record(1, kFlags1)
      .record(2, kFlags2)
      .add(recordControl(0x4101, pinFdb, pinLength, 1, Hex("7FFFFF03030303FF"), 0x00))
      .pin(1, userTries, kUserPin)
      .add(recordControl(0x4103, 0x1C, 48, 4, Hex("7FFFFF030303FF01"), 0x03))
      .record(1, Hex("80 01 01 A4 06 83 01 81 95 01 08"))
      .record(2, Hex("80 01 02 B4 09 83 01 01 95 01 30 80 01 02 B8 09 83 01 01 95 01 30 80 01 02 A4 06 83 01 81 "
                     "95 01 08"))
      .record(3, Hex("80 01 03 A4 06 83 01 01 95 01 08"))
      .record(4, Hex("80 01 04 A4 09 83 01 01 83 01 81 95 01 08"))
      .add(transparentControl(0x5032, 121, Hex("7FFFFF0303030100"), 0x12))
      .add(transparentControl(0x4110, 300, Hex("7FFFFF0101010100"), 0x10))
      .add(internalControl(0x4131, big ? 533 : 269, Hex("7FFFFF0101000100"), 0x11))
      .add(internalControl(0x41F1, big ? 1285 : 645, Hex(rx7 ? "7FFFFF01010142FF" : "7FFFFF01010001FF"), 0x11));
  // The key record file has 11 records of 38 bytes on the big card and 5 of 22 otherwise; the
  // 22-byte limit is what makes a 24-byte key fail on the 32 KB card.
  b.add(recordControl(0x4102, 0x0C, big ? 38 : 22, big ? 11 : 5, Hex(rx7 ? "7FFFFF03030142FF" : "7FFFFF03030101FF"),
                      0x02));
  // Every file is activated before the state is built, so no test meets a file that is not yet
  // active.
  b.activateAll();
  return b.build();
}

void CardRig::SetUp() {
  // A fatal assertion, so the test stops here when it is not run inside the rig environment.
  ASSERT_TRUE(rig::InPcscWorld()) << "run through rig/pcsc-world";
  token.PinCache = &cache;
}

void CardRig::TearDown() {
  // The guard covers a test whose Start never ran (reader null) or whose connect left slot 0
  // without a handle.
  if (reader && reader->SlotHandle(0)) reader->Disconnect(reader->SlotHandle(0), SCARD_LEAVE_CARD);
}

void CardRig::Start(const vcard::CardState& state) {
  // The state goes to a file first because VirtualCard is given the path, and card.trace is where
  // Mark and Apdus read the exchanged lines.
  vcard::saveState(state, dir.File("card.state"));
  card = std::make_unique<rig::VirtualCard>(0, dir.File("card.state"), dir.File("card.trace"));
  card->Insert();
  // The card is inserted before the reader lists readers and connects, so slot 0 already holds a
  // card.
  reader = std::make_unique<ReaderClass>(&dc);
  reader->ListReaders();
  ASSERT_TRUE(reader->Connect(0, false, false));
  // A zero handle would reach BindCard and TearDown, so a failed connect stops the test here.
  ASSERT_NE(reader->SlotHandle(0), 0u);
}

std::vector<std::string> CardRig::Commands(size_t mark) const {
  std::vector<std::string> commands;
  // Only lines starting with '>' are kept; answer lines start with '<', and trace lines starting
  // with '#' are dropped too.
  for (const auto& line : card->Apdus(mark))
    if (line[0] == '>') commands.push_back(line);
  return commands;
}

}  // namespace cardrig
