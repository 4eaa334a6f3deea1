/*
 * Builds, as space-separated hex text, the full command sequence a blank card must receive when it
 * is initialised in each profile, and checks a recorded sequence against it. Small helpers format
 * bytes (H, Le16, Ascii) and join fragments (Cat). Others wrap short-form TLVs and command headers
 * with their length byte, and assemble CREATE FILE FCPs for the MF, the DF, transparent files and
 * record files. ExpectedInit picks the profile's file table and fills four lists in the order the
 * card must see them. CheckInitCommands sorts real commands into the same four lists by header
 * prefix and compares each list whole.
 */
#include "InitExpectations.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tokentest {

namespace {

// Writes the low bytes of value as upper-case hex pairs, most significant first, separated by
// spaces; e.g. H(0x4131, 2) takes 0x41 then 0x31 and gives "41 31", while H(0x1234) keeps only the
// low byte and gives "34".
std::string H(unsigned value, int bytes = 1) {
  std::string out;
  char buf[4];
  for (int i = bytes - 1; i >= 0; --i) {
    std::snprintf(buf, sizeof(buf), "%02X", (value >> (8 * i)) & 0xFF);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Assumes pairs separated by single spaces: n bytes take 3n-1 characters, so "AB CD EF" (8
// characters) gives (8+1)/3 = 3, and an empty string gives 0.
size_t CountBytes(const std::string& hex) { return hex.empty() ? 0 : (hex.size() + 1) / 3; }

// Empty parts are skipped so no double or leading spaces appear; Tlv with empty content therefore
// yields just the tag and a 00 length.
std::string Cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Short-form TLV (every element here is below 128 bytes).
std::string Tlv(unsigned tag, const std::string& content) { return Cat({H(tag), H(CountBytes(content)), content}); }

// One hex pair per byte of text, e.g. "01" becomes "30 31".
std::string Ascii(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out = Cat({out, H(c)});
  return out;
}

// Lc is the byte count of data; empty data still gets a 00 length byte because H(0) is "00", not
// empty.
std::string Command(const std::string& header4, const std::string& data) {
  return Cat({header4, H(CountBytes(data)), data});
}

// ---- rows of the file tables, as CREATE FILE must carry them ----

std::string Create(const std::string& fcpContent) { return Command("00 E0 00 00", Tlv(0x62, fcpContent)); }

std::string Mf() { return Create(Cat({"82 02 3F 00", "83 02 3F 00", "8D 02 00 03", "8A 01 01"})); }
std::string Df(const std::string& sac, const std::string& name) {
  return Create(Cat({"82 02 38 00", "83 02 41 00", "88 01 00", "8A 01 01", Tlv(0x8C, sac), "8D 02 41 03", "AB 00",
                     Tlv(0x84, name)}));
}
// Transparent file: the size goes in as two bytes, high byte first, so 16384 becomes "40 00".
std::string Ef(unsigned fid, unsigned fdb, unsigned size, unsigned sfi, const std::string& sac) {
  return Create(Cat({"82 02 " + H(fdb) + " 00", "83 02 " + H(fid, 2), "88 01 " + H(sfi), "8A 01 01", Tlv(0x8C, sac),
                     "80 02 " + H(size, 2)}));
}
// Record file: record length and record count each take a single byte in the FCP.
std::string Rec(unsigned fid, unsigned fdb, unsigned length, unsigned count, unsigned sfi, const std::string& sac) {
  return Create(Cat({"82 06 " + H(fdb) + " 00 00 " + H(length) + " 00 " + H(count), "83 02 " + H(fid, 2),
                     "88 01 " + H(sfi), "8A 01 01", Tlv(0x8C, sac)}));
}

// Lc is fixed at 2 because only the two-byte file id follows.
std::string Activate(unsigned fid) { return "00 44 00 00 02 " + H(fid, 2); }
// The record number is placed in P1 as one byte, with P2 fixed at 04.
std::string UpdateRecord(unsigned record, const std::string& data) {
  return Command("00 DC " + H(record) + " 04", data);
}
// Right-pads with 00 bytes up to length; input already at or above length comes back unchanged.
std::string Padded(const std::string& hex, size_t length) {
  std::string out = hex;
  for (size_t n = CountBytes(hex); n < length; ++n) out = Cat({out, "00"});
  return out;
}

// Builds one AODF record; every nested length must fit the short form, and the last-PIN-change
// text always comes from kLastPinChange.
std::string Aod(const std::string& label, unsigned authId, const std::string& pinFlags, unsigned maxLength,
                unsigned tryLimit) {
  const std::string attributes =
      Cat({Tlv(0x03, pinFlags), "0A 01 01", "02 01 04", "02 01 08", "02 01 " + H(maxLength),
           "A0 03 02 01 " + H(tryLimit), "04 01 00", Tlv(0x18, Ascii(kLastPinChange))});
  return Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x0C, Ascii(label)), "03 02 07 80"})), Tlv(0x30, Tlv(0x03, H(authId))),
                        Tlv(0xA1, Tlv(0x30, attributes))}));
}

// Low byte first: 21678 (0x54AE) gives "AE 54".
std::string Le16(unsigned value) { return H(value & 0xFF) + " " + H(value >> 8); }

}  // namespace

// label is used only in the non-RX7 TokenInfo write and rx7KeyHex only in the RX7 key record; the
// length of soPin sets how many characters of the default user PIN are expected.
InitExpectation ExpectedInit(Profile profile, const std::string& label, const std::string& soPin,
                             const std::string& serialHex, const std::string& rx7KeyHex) {
  InitExpectation e;
  const bool small = profile == Profile::k32;
  const bool rx7 = profile == Profile::RX7;
  // Number of key-file pairs; each pair adds a file 0x4130+k and a file 0x41F0+k.
  const unsigned pairs = small ? 6 : 10;
  // Files created inside the DF, in the order they must be activated; the key-pair files are
  // handled separately.
  std::vector<unsigned> afterDf;

  if (small) {
    const std::string dir = "7F 03 03 03 03 03 01 00";
    // The small profile's table: 20 fixed CREATE FILE commands in card order, with the key pairs
    // appended after them.
    e.creates = {
        Mf(),
        Rec(0x0001, 0x0C, 18, 1, 0x00, "7F 01 01 01 01 01 01 FF"),
        Rec(0x0003, 0x0C, 48, 1, 0x00, "7F 01 01 01 01 01 01 01"),
        Ef(0x2F00, 0x01, 31, 0x00, "7F 01 01 01 01 01 01 00"),
        Df("7F 03 03 03 03 03 01 01", "E8 28 BD 08 0F 0A " + Ascii("TVUPKCS-15")),
        Rec(0x4129, 0x02, 20, 2, 0x1D, "7F 00 00 00 00 00 00 00"),
        Ef(0x5032, 0x01, 114, 0x00, dir),
        Rec(0x4101, 0x0C, 18, 1, 0x00, "7F 03 03 03 03 03 04 FF"),
        Ef(0x5031, 0x01, 40, 0x00, "7F 03 03 03 03 03 03 00"),
        Rec(0x5150, 0x04, 200, 6, 0x00, dir),
        Rec(0x5151, 0x04, 200, 6, 0x00, dir),
        Rec(0x5152, 0x04, 128, 4, 0x00, dir),
        Rec(0x4102, 0x0C, 22, 5, 0x00, "7F 03 03 03 03 01 01 FF"),
        Rec(0x5154, 0x04, 130, 8, 0x00, dir),
        Rec(0x5153, 0x04, 200, 6, 0x00, dir),
        Rec(0x5155, 0x04, 130, 2, 0x00, "7F 03 03 03 03 03 04 00"),
        Rec(0x4103, 0x0C, 48, 4, 0x00, "7F 03 03 03 03 00 01 01"),
        Ef(0x4110, 0x01, 16384, 0x00, "7F 01 01 01 01 FF 01 00"),
        Ef(0x4151, 0x01, 1280, 0x00, "7F 01 01 01 01 01 01 00"),
        Ef(0x4152, 0x01, 1280, 0x00, "7F 01 01 01 01 01 01 00"),
    };
    // Pairs are interleaved, 4131, 41F1, 4132, 41F2 and so on, which brings the small profile to
    // 32 creates.
    for (unsigned k = 1; k <= pairs; ++k) {
      e.creates.push_back(Ef(0x4130 + k, 0x09, 269, 0x00, "7F 01 01 01 01 00 01 00"));
      e.creates.push_back(Ef(0x41F0 + k, 0x09, 645, 0x00, "7F 01 01 01 01 00 01 FF"));
    }
    afterDf = {0x4129, 0x5032, 0x4101, 0x5031, 0x5150, 0x5151, 0x5152, 0x4102,
               0x5154, 0x5153, 0x5155, 0x4103, 0x4110, 0x4151, 0x4152};
  } else {
    const std::string dir = "7F FF FF 03 03 03 01 00";
    // Shared table for k64 and RX7: 21 fixed creates, where the two profiles differ only in some
    // access bytes and the DF name.
    e.creates = {
        Mf(),
        Rec(0x0001, 0x0A, 21, 1, 0x00, "7F FF FF 01 01 01 01 FF"),
        Rec(0x0002, 0x0C, 37, 4, 0x02, "7F FF FF 01 01 01 01 FF"),
        Rec(0x0003, 0x1C, 48, 1, 0x00, "7F FF FF 01 01 01 FF 01"),
        Ef(0x2F00, 0x01, 31, 0x00, "7F FF FF 01 01 01 01 00"),
        Df(rx7 ? "7F FF FF 03 03 03 01 01" : "7F FF FF 03 03 03 03 03",
           Ascii(rx7 ? "RQS7PKCS-15v1.00" : "TAVUPKCS-15v1.00")),
        Rec(0x4129, 0x02, 20, 2, 0x1D, "7F 00 00 00 00 00 00 00"),
        Rec(0x4101, 0x0A, 21, 1, 0x00, "7F FF FF 03 03 03 03 FF"),
        Rec(0x4102, 0x0C, 38, 11, 0x02, rx7 ? "7F FF FF 03 03 01 42 FF" : "7F FF FF 03 03 01 01 FF"),
        Rec(0x4103, 0x1C, 48, 4, 0x03, "7F FF FF 03 03 03 FF 01"),
        Ef(0x5032, 0x01, 121, 0x12, dir),
        Ef(0x5031, 0x01, 48, 0x11, "7F FF FF 03 03 03 03 00"),
        Rec(0x5150, 0x04, 200, 10, 0x10, dir),
        Rec(0x5151, 0x04, 200, 10, 0x11, dir),
        Rec(0x5152, 0x04, 128, 10, 0x12, dir),
        Rec(0x5153, 0x04, 200, 10, 0x13, dir),
        Rec(0x5154, 0x04, 130, 10, 0x14, dir),
        Rec(0x5155, 0x04, 130, 2, 0x15, rx7 ? "7F FF FF 03 03 03 03 00" : "7F FF FF 03 03 03 04 00"),
        Ef(0x4110, 0x01, 27306, 0x10, "7F FF FF 01 01 01 01 00"),
        Ef(0x4151, 0x01, 1024, 0x11, "7F FF FF 01 01 01 01 00"),
        Ef(0x4152, 0x01, 1024, 0x12, "7F FF FF 01 01 01 01 00"),
    };
    // Both files of a pair share the SFI 0x10+k, e.g. k=1 gives 0x11 for 4131 and 41F1.
    for (unsigned k = 1; k <= pairs; ++k) {
      e.creates.push_back(Ef(0x4130 + k, 0x09, 533, 0x10 + k, "7F FF FF 01 01 00 01 00"));
      e.creates.push_back(
          Ef(0x41F0 + k, 0x09, 1285, 0x10 + k, rx7 ? "7F FF FF 01 01 01 42 FF" : "7F FF FF 01 01 00 01 FF"));
    }
    afterDf = {0x4129, 0x4101, 0x4102, 0x4103, 0x5032, 0x5031, 0x5150, 0x5151,
               0x5152, 0x5153, 0x5154, 0x5155, 0x4110, 0x4151, 0x4152};
  }

  // RX7 leaves its key-pair files unactivated; the other profiles activate them first, pair by
  // pair.
  if (!rx7) {
    for (unsigned k = 1; k <= pairs; ++k) {
      e.activates.push_back(Activate(0x4130 + k));
      e.activates.push_back(Activate(0x41F0 + k));
    }
  }
  for (unsigned fid : afterDf) e.activates.push_back(Activate(fid));
  // Last come EF 2F00, the DF itself (0x4100) and then files 0003 and 0001, in this order.
  for (unsigned fid : {0x2F00u, 0x4100u, 0x0003u, 0x0001u}) e.activates.push_back(Activate(fid));

  // First binary write: the application template, carrying the same DF name the profile's Df
  // create used.
  e.binaryWrites.push_back(Command(
      "00 D6 00 00",
      Tlv(0x61, Cat({Tlv(0x4F, Ascii(rx7 ? "RQS7PKCS-15v1.00" : "TAVUPKCS-15v1.00")), Tlv(0x50, Ascii("qVolt")),
                     "51 02 41 00"}))));
  // The non-RX7 text keeps its trailing spaces, and they are counted in the 0C length.
  const std::string manufacturer = rx7 ? "Vexa Smart Devices Limited" : "Vexa Smart Devices Limited     ";
  e.binaryWrites.push_back(Command(
      "00 D6 00 00",
      Tlv(0x30, Cat({rx7 ? "02 01 02" : "02 01 01", rx7 ? "04 04 00 00 01 09" : "04 04 00 00 01 08", "03 02 05 20",
                     Tlv(0x0C, Ascii(manufacturer)),
                     Tlv(0xA0, Tlv(0x0C, Ascii(rx7 ? std::string("Vexa Card OS 5") : label)))}))));

  // Byte written after 81 in both PIN records; RX7 uses a different value from the other profiles.
  const std::string limit = rx7 ? "55" : "88";
  // The default user PIN is cut to the SO PIN's length: "13579" gives "29470", while an SO PIN of
  // 8 or more characters keeps all eight.
  const std::string userPin = std::string("29470381").substr(0, soPin.size());
  // The small profile writes the PIN bytes with no length byte; in k64, "2468" gives "81 88 04 32
  // 34 36 38".
  auto pinRecord = [&](const std::string& pin) {
    return small ? Cat({"81", limit, Ascii(pin)}) : Cat({"81", limit, H(pin.size()), Ascii(pin)});
  };
  // The flags file's records as soon as it is made: record 2 with the object
  // counter, record 1 with the serial and the other two counters (a blank
  // card's: the first ones).
  e.recordWrites.push_back(UpdateRecord(2, "00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"));
  // Twelve zero bytes, then the serial bytes, then 01 00.
  e.recordWrites.push_back(UpdateRecord(1, Cat({"00 00 00 00 00 00 00 00 00 00 00 00", serialHex, "01 00"})));
  e.recordWrites.push_back(UpdateRecord(1, pinRecord(soPin)));
  // RX7 only: a record carrying the key bytes passed in.
  if (rx7) e.recordWrites.push_back(UpdateRecord(1, Cat({"81 03 FF FF FF 04", rx7KeyHex})));
  e.recordWrites.push_back(UpdateRecord(1, rx7 ? "80 01 01 A4 06 83 01 01 95 01 08" : "80 01 01 A4 06 83 01 81 95 01 08"));
  e.recordWrites.push_back(UpdateRecord(1, pinRecord(userPin)));
  // Content of record 2 below: one entry for the small profile and three for the others, where RX7
  // has 30 in the first two entries and k64 has 08.
  const std::string se2 =
      small ? "80 01 02 A4 06 83 01 82 95 01 08"
            : (rx7 ? "80 01 02 B4 09 83 01 01 95 01 30 80 01 02 B8 09 83 01 01 95 01 30 80 01 02 A4 06 83 01 81 95 01 08"
                   : "80 01 02 B4 09 83 01 01 95 01 08 80 01 02 B8 09 83 01 01 95 01 08 80 01 02 A4 06 83 01 81 95 01 08");
  // Records 1 to 4 are each padded with zero bytes to 48.
  e.recordWrites.push_back(UpdateRecord(1, Padded("80 01 01 A4 06 83 01 81 95 01 08", 48)));
  e.recordWrites.push_back(UpdateRecord(2, Padded(se2, 48)));
  e.recordWrites.push_back(UpdateRecord(3, Padded("80 01 03 A4 06 83 01 01 95 01 08", 48)));
  e.recordWrites.push_back(UpdateRecord(4, Padded("80 01 04 A4 09 83 01 01 83 01 81 95 01 08", 48)));
  const unsigned maxLength = small ? 16 : 8;
  // Record 2 is written before record 1 in every profile; RX7 uses ids 0x81 and 0x01 with 5 tries
  // and length 8, the others 0x82 and 0x81 with 8 tries and maxLength.
  if (rx7) {
    e.recordWrites.push_back(UpdateRecord(2, Aod("81", 0x81, "07 C0 80", 8, 5)));
    e.recordWrites.push_back(UpdateRecord(1, Aod("01", 0x01, "07 83 80", 8, 5)));
  } else {
    e.recordWrites.push_back(UpdateRecord(2, Aod("02", 0x82, "07 CB 80", maxLength, 8)));
    e.recordWrites.push_back(UpdateRecord(1, Aod("01", 0x81, "07 CB 80", maxLength, 8)));
  }
  // These totals are the figures the facade tests later read back as total and free memory.
  const unsigned publicMemory = small ? 21678 : 38730;
  const unsigned privateMemory = small ? 6972 : 18802;
  // Each figure appears twice, low byte first; 6972 (0x1B3C) gives "3C 1B 3C 1B".
  e.recordWrites.push_back(UpdateRecord(1, Cat({"00 00 00 00", Le16(publicMemory), Le16(publicMemory),
                                                Le16(privateMemory), Le16(privateMemory), serialHex, "01 00"})));
  return e;
}

// rfind(prefix, 0) == 0 tests for a prefix. The four prefixes never overlap, so each command lands
// in at most one list, and selects, verifies and all other commands are ignored. Order inside each
// list matters; order across lists does not.
void CheckInitCommands(const std::vector<std::string>& commands, const InitExpectation& expected) {
  InitExpectation got;
  for (const std::string& c : commands) {
    if (c.rfind("00 E0 00 00", 0) == 0) got.creates.push_back(c);
    if (c.rfind("00 44 00 00 02", 0) == 0) got.activates.push_back(c);
    if (c.rfind("00 D6 00 00", 0) == 0) got.binaryWrites.push_back(c);
    if (c.rfind("00 DC", 0) == 0) got.recordWrites.push_back(c);
  }
  EXPECT_EQ(got.creates, expected.creates);
  EXPECT_EQ(got.activates, expected.activates);
  EXPECT_EQ(got.binaryWrites, expected.binaryWrites);
  EXPECT_EQ(got.recordWrites, expected.recordWrites);
}

}  // namespace tokentest
