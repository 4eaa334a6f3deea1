/*
 * Test helpers that send hex-text APDUs to a VirtualCard in-process and read its answers back as
 * hex, plus the CardState of a prepared token built with CardBuilder. selectFci chains a SELECT
 * with the GET RESPONSE that its 61 xx status asks for. createFile only builds APDU text, which a
 * test then passes to send.
 */
#include "VcardTestSupport.h"

#include <gtest/gtest.h>

namespace vcardtest {

using namespace vcard;

Bytes hex(const std::string& text) {
  auto bytes = fromHex(text);
  // On bad hex the failure is recorded and an empty Bytes is returned, so the helper carries on
  // instead of aborting the test.
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test: " << text;
  return bytes.value_or(Bytes{});
}

std::string send(VirtualCard& card, const std::string& apdu) { return toHex(card.transmit(hex(apdu))); }

std::string createFile(const std::string& fcpContent) {
  Bytes content = hex(fcpContent);
  // Lc counts the 62 tag and its length byte on top of the content, hence the +2: ten content
  // bytes give Lc 0C and an inner length of 0A.
  Bytes apdu = {0x00, 0xE0, 0x00, 0x00, static_cast<uint8_t>(content.size() + 2), 0x62,
                static_cast<uint8_t>(content.size())};
  apdu.insert(apdu.end(), content.begin(), content.end());
  return toHex(apdu);
}

std::string selectFci(VirtualCard& card, const std::string& fid) {
  std::string sw = send(card, "00 A4 00 00 02 " + fid);
  // Any answer other than exactly "61 xx", 90 00 included, comes back with a prefix, so a failing
  // EXPECT on the FCI shows the SELECT's own status.
  if (sw.size() != 5 || sw.compare(0, 2, "61") != 0) return "SELECT answered " + sw;
  // The xx byte becomes Le, so GET RESPONSE asks for exactly as many bytes as the card announced.
  return send(card, "00 C0 00 00 " + sw.substr(3));
}

CardState tokenCard(uint16_t cardClass, bool activated) {
  const bool big = cardClass == kClass64K;
  // The 64K class gets a different PIN file descriptor byte and record length, and both PIN files,
  // 0001 and 4101, use them.
  const uint8_t pinFdb = big ? 0x0A : 0x0C;
  const uint16_t pinLength = big ? 21 : 18;
  CardBuilder b(cardClass, kSerial);
  b.add(mfControl(0x0003))
      .add(recordControl(0x0001, pinFdb, pinLength, 1, hex("7FFFFF01010101FF"), 0x00))
      .pin(1, 8, kSoPin)
      .add(recordControl(0x0003, 0x1C, 48, 1, hex("7FFFFF010101FF01"), 0x00))
      .record(1, hex("80 01 01 A4 06 83 01 01 95 01 08"))
      .add(transparentControl(0x2F00, 31, hex("7FFFFF0101010100"), 0x00))
      .add(dfControl(0x4100, hex("7FFFFF0303030303"), 0x4103, Bytes{'T', 'A', 'V', 'U'}))
      .add(recordControl(0x4129, 0x02, 20, 2, hex("7F00000000000000"), 0x1D))
      .record(1, hex("00000000 0000 0000 0000 0000 01020A0BC0FF 01 01"))
      .add(recordControl(0x4101, pinFdb, pinLength, 1, hex("7FFFFF03030303FF"), 0x00))
      .pin(1, 8, kUserPin)
      .add(recordControl(0x4103, 0x1C, 48, 4, hex("7FFFFF030303FF01"), 0x03))
      .record(1, hex("80 01 01 A4 06 83 01 81 95 01 08"))
      .record(2, hex("80 01 02 B4 09 83 01 01 95 01 08 80 01 02 B8 09 83 01 01 95 01 08 80 01 02 A4 06 83 01 81 95 01 08"))
      .record(3, hex("80 01 03 A4 06 83 01 01 95 01 08"))
      .record(4, hex("80 01 04 A4 09 83 01 01 83 01 81 95 01 08"))
      .add(transparentControl(0x5032, 121, hex("7FFFFF0303030100"), 0x12))
      .add(transparentControl(0x4110, 300, hex("7FFFFF0101010100"), 0x10))
      .add(transparentControl(0x4153, 16, hex("7FFFFF0101010404"), 0x00))
      .add(transparentControl(0x4154, 16, hex("7FFFFF01010142FF"), 0x00))
      .add(internalControl(0x4131, big ? 533 : 269, hex("7FFFFF0101000100"), 0x11))
      .add(internalControl(0x41F1, big ? 1285 : 645, hex("7FFFFF01010001FF"), 0x11));
  // Without activation the same layout comes back with its files left as the builder made them.
  if (activated) b.activateAll();
  return b.build();
}

}  // namespace vcardtest
