// TokenInfo (5032), EF.DIR (2F00) and the AODF PIN records (5155).
#include <vector>

#include "Debug.h"
#include "Reader.h"
#include "RecordTlv.h"
#include "Tavu5.h"
#include "Token.h"

namespace TokenRecords {

// Falls back to the global debug object when the card is null or carries no log of its own, so
// callers can log without checking either.
DebugClass& LogOf(const Tavu5Class* card) { return (card && card->pDebug) ? *card->pDebug : dc; }

}  // namespace TokenRecords

using namespace TokenRecords;

namespace {

// The last-PIN-change element of every AODF record written; never read back.
const unsigned char kLastPinChange[13] = {'2', '0', '0', '9', '0', '1', '0', '1', '0', '0', '0', '0', '0'};
const unsigned char kPadCharacter[1] = {0x00};

// Logs an Enter line when it is built and an Exit line when it goes out of scope, so every return
// path of the enclosing method is logged.
class EnterExit {
 public:
  EnterExit(DebugClass& log, const char* name) : log_(log), name_(name) { log_.LOG((name_ + "() - Enter").c_str()); }
  ~EnterExit() { log_.LOG((name_ + "() - Exit").c_str()); }
  // Copying is deleted because a copy would log a second Exit line for the same frame.
  EnterExit(const EnterExit&) = delete;
  EnterExit& operator=(const EnterExit&) = delete;

 private:
  // Held by reference, so the log must outlive the frame.
  DebugClass& log_;
  std::string name_;
};

// Reads a whole transparent file selected by FID; empty on failure.
std::vector<unsigned char> ReadWholeFile(Tavu5Class* card, const unsigned char* fid) {
  Tavu5Class::FileInfoType fci;
  if (!card || !card->SelectFile(fid, &fci)) return {};
  const unsigned size = FileSize(fci);
  // A zero-size file is returned as empty, the same as a failed select, so callers cannot tell the
  // two apart.
  if (size == 0) return {};
  std::vector<unsigned char> bytes(size);
  // Reads the whole file from offset 0 in one call. Any read failure discards the partly filled
  // buffer.
  if (!card->ReadBinary(0, size, bytes.data())) return {};
  return bytes;
}

// Builds the template into a buffer of the file's size and writes it at 0.
int WriteWholeFile(Tavu5Class* card, const unsigned char* fid, const Tlv* entries, int count, uint16_t outerTag) {
  Tavu5Class::FileInfoType fci;
  if (!card || !card->SelectFile(fid, &fci)) return 0;
  const unsigned size = FileSize(fci);
  if (size == 0) return 0;
  std::vector<unsigned char> buffer(size);
  uint64_t needed = 0;
  // BuildTLV reports the full encoded length in needed even when the buffer is too small. That is
  // how an oversized template is caught before anything is written.
  const uint64_t built = GlobalClass::BuildTLV(entries, count, outerTag, buffer.data(), size, &needed);
  if (built == 0 || needed > size) return 0;
  // Only the built bytes are written. Any bytes after them keep their old contents.
  return card->WriteBinary(0, built, buffer.data());
}

}  // namespace

// ---- TokenCIAClass ----

int TokenCIAClass::LoadFromCard() {
  EnterExit frame(LogOf(pToken), "TokenCIAClass::LoadFromCard");
  // Cleared first, so every failure below leaves the object marked unloaded.
  IsLoaded = 0;
  const std::vector<unsigned char> file = ReadWholeFile(pToken, kTokenInfo);
  if (file.empty()) return 0;
  // The nested arrays mirror the file's structure: one outer 0x30 sequence holding version,
  // serial, flags and manufacturer, plus a 0xA0 element that wraps the label.
  Tlv label[] = {Leaf(0x0C)};
  Tlv inner[] = {Leaf(0x02), Leaf(0x04), Leaf(0x03), Leaf(0x0C), Node(0xA0, label)};
  Tlv outer[] = {Node(0x30, inner)};
  GlobalClass::FillTLVs(file.data(), file.size(), outer, 1);
  // Only a missing outer sequence fails. Inner elements that are absent leave their fields as they
  // were.
  if (outer[0].occurrence == 0) return 0;
  // Take copies an element only if it fits the field. An over-long serial number, for example,
  // keeps the old bytes.
  Take(inner[0], Version);
  Take(inner[1], SerialNumber);
  Take(inner[2], TokenFlags);
  TakeText(inner[3], Manufacturer);
  TakeText(label[0], Label);
  IsLoaded = 1;
  return 1;
}

// Fills the TokenInfo template in the order it is written.
#define TAVU5_TOKENINFO_TEMPLATE                                                                 \
  Tlv label[] = {Text(0x0C, Label)};                                                             \
  Tlv inner[] = {Leaf(0x02, 1, Version), Leaf(0x04, 4, SerialNumber), Leaf(0x03, 2, TokenFlags), \
                 Text(0x0C, Manufacturer), Node(0xA0, label)}

// Shares its template with EncodedLength through the macro, so the size that is measured and the
// bytes that are written cannot drift apart.
int TokenCIAClass::SaveToCard() {
  EnterExit frame(LogOf(pToken), "TokenCIAClass::SaveToCard");
  TAVU5_TOKENINFO_TEMPLATE;
  // The count 5 must match the number of entries in the macro's inner array.
  return WriteWholeFile(pToken, kTokenInfo, inner, 5, 0x30);
}

uint64_t TokenCIAClass::EncodedLength() const {
  TAVU5_TOKENINFO_TEMPLATE;
  uint64_t needed = 0;
  // With a null buffer and no room, BuildTLV only measures. Its return value is ignored, and
  // needed carries the answer.
  GlobalClass::BuildTLV(inner, 5, 0x30, nullptr, 0, &needed);
  return needed;
}
#undef TAVU5_TOKENINFO_TEMPLATE

// ---- TokenDIRClass ----

int TokenDIRClass::SaveToCard() {
  EnterExit frame(LogOf(pToken), "TokenDIRClass::SaveToCard");
  // The same fixed two-byte path is written into every DIR record, whatever the AID.
  static const unsigned char kPath[2] = {0x41, 0x00};
  Tlv inner[] = {Text(0x4F, AID), Text(0x50, Label), Leaf(0x51, 2, kPath)};
  // The three elements are wrapped in a 0x61 template, the tag the loader looks for.
  return WriteWholeFile(pToken, kEFDir, inner, 3, 0x61);
}

int TokenDIRClass::LoadFromCard() {
  EnterExit frame(LogOf(pToken), "TokenDIRClass::LoadFromCard");
  IsLoaded = 0;
  const std::vector<unsigned char> file = ReadWholeFile(pToken, kEFDir);
  if (file.empty()) return 0;
  // The path element is not read back.
  Tlv inner[] = {Leaf(0x4F), Leaf(0x50)};
  Tlv outer[] = {Node(0x61, inner)};
  GlobalClass::FillTLVs(file.data(), file.size(), outer, 1);
  if (outer[0].occurrence == 0) return 0;
  TakeText(inner[0], AID);
  TakeText(inner[1], Label);
  IsLoaded = 1;
  return 1;
}

// ---- TokenAODClass ----

int TokenAODClass::LoadFromCard(int record, uint8_t recordLength) {
  EnterExit frame(LogOf(pToken), "TokenAODClass::LoadFromCard");
  IsLoaded = 0;
  // Record numbers are limited to 1–255 so they fit the uint8_t that ReadRecord takes.
  if (recordLength == 0 || !pToken || record < 1 || record > 255) return 0;
  std::vector<unsigned char> bytes(recordLength);
  if (!pToken->ReadRecord(static_cast<uint8_t>(record), recordLength, bytes.data())) return 0;
  // Records of an older writer carry a wrong outer length.
  if (bytes.size() >= 2 && bytes[1] == 0x35) bytes[1] = 0x3B;

  Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
  Tlv auth[] = {Leaf(0x03), Leaf(0x03)};
  Tlv limit[] = {Leaf(0x02)};
  Tlv attributes[] = {Leaf(0x03), Leaf(0x0A), Leaf(0x02), Leaf(0x02), Leaf(0x02), Node(0xA0, limit),
                      Leaf(0x04), Leaf(0x18)};
  Tlv pinSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, auth), Node(0xA1, pinSeq)};
  // The second 0x30 leaf catches a second top-level sequence. A record holding more than one
  // object is rejected at the check below.
  Tlv outer[] = {Node(0x30, inner), Leaf(0x30)};
  GlobalClass::FillTLVs(bytes.data(), bytes.size(), outer, 2);
  if (outer[0].occurrence == 0 || outer[1].occurrence != 0) return 0;

  TakeText(common[0], Label);
  Take(common[1], ObjectFlags);
  TakeText(auth[0], AuthID);
  Take(attributes[0], PinFlags);
  TakeByte(attributes[1], PinType);
  TakeByte(attributes[2], MinLength);
  TakeByte(attributes[3], StoredLength);
  TakeByte(attributes[4], MaxLength);
  // The 0xA0 element wraps an INTEGER, so a length of 3 means tag, length and one value byte. The
  // try limit is that third byte; for 02 01 03 it is 3.
  if (attributes[5].occurrence != 0 && attributes[5].length == 3) TryLimit = attributes[5].value[2];
  IsLoaded = 1;
  return 1;
}

int TokenAODClass::SaveToCard(int record, uint8_t recordLength) {
  EnterExit frame(LogOf(pToken), "TokenAODClass::SaveToCard");
  // The same limits as the load apply, so a bad record number fails before any buffer is built.
  if (recordLength == 0 || !pToken || record < 1 || record > 255) return 0;
  // Single-byte fields are copied into one-element arrays so they can serve as leaf values.
  const unsigned char type[1] = {PinType};
  const unsigned char minLength[1] = {MinLength};
  const unsigned char storedLength[1] = {StoredLength};
  const unsigned char maxLength[1] = {MaxLength};
  const unsigned char tryLimit[1] = {TryLimit};
  Tlv common[] = {Text(0x0C, Label), Leaf(0x03, 2, ObjectFlags)};
  Tlv auth[] = {Text(0x03, AuthID)};
  Tlv limit[] = {Leaf(0x02, 1, tryLimit)};
  Tlv attributes[] = {Leaf(0x03, 3, PinFlags),     Leaf(0x0A, 1, type),
                      Leaf(0x02, 1, minLength),    Leaf(0x02, 1, storedLength),
                      Leaf(0x02, 1, maxLength),    Node(0xA0, limit),
                      Leaf(0x04, 1, kPadCharacter), Leaf(0x18, sizeof(kLastPinChange), kLastPinChange)};
  Tlv pinSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, auth), Node(0xA1, pinSeq)};
  std::vector<unsigned char> buffer(recordLength);
  uint64_t needed = 0;
  const uint64_t built = GlobalClass::BuildTLV(inner, 3, 0x30, buffer.data(), recordLength, &needed);
  // A template longer than the record is refused without writing anything.
  if (built == 0 || needed > recordLength) return 0;
  return pToken->WriteRecord(static_cast<uint8_t>(record), built, buffer.data());
}

// Changes only the in-memory flags. A SaveToCard call is needed to store the change.
int TokenAODClass::SetPINInit(bool initial) {
  if (!IsLoaded) return 0;
  if (initial) {
    PinFlags[1] |= kInitialValue;
  } else {
    PinFlags[1] &= static_cast<uint8_t>(~kInitialValue);
  }
  return 1;
}

uint8_t TokenAODClass::GetPINRetryCount(int record) {
  EnterExit frame(LogOf(pToken), "TokenAODClass::GetPINRetryCount");
  // Returns 0 when nothing is loaded or there is no reader, without sending anything to the card.
  if (!IsLoaded || !pToken || !pToken->pReader) return 0;
  // VERIFY without PIN data: the card answers the tries left and uses none.
  const unsigned char verify[5] = {0x00, 0x20, 0x00, static_cast<unsigned char>(record == 1 ? 0x01 : 0x81), 0x00};
  pToken->RunAPDU(verify, sizeof(verify));
  const ReaderClass& reader = *pToken->pReader;
  // A status word of 63Cx carries the tries left in x. With a try limit of 3 and SW 63C2, the
  // result is 0x32: limit in the high nibble, tries in the low one.
  if (reader.LastResult == 0 && (reader.LastSW & 0xFFF0) == 0x63C0)
    return static_cast<uint8_t>(TryLimit << 4 | (reader.LastSW & 0x0F));
  // Any other answer gives 0xFF. GetPINFlags reads this as 15 tries out of 15, so it raises no
  // count flags.
  return 0xFF;
}

CK_FLAGS TokenAODClass::GetPINFlags(int record) {
  if (!IsLoaded) return 0;
  const bool so = record == 1;
  CK_FLAGS flags = 0;
  if (PinFlags[1] & kInitialValue) flags |= so ? CKF_SO_PIN_TO_BE_CHANGED : CKF_USER_PIN_TO_BE_CHANGED;
  // A 0 retry value, which comes back when there is no reader, reads as 0 tries and sets the
  // locked flag.
  const uint8_t retry = GetPINRetryCount(record);
  const unsigned tries = retry & 0x0F;
  const unsigned limit = retry >> 4;
  // Count-low is raised as soon as any try has been used. For example, 2 tries left of a limit of
  // 3 sets it.
  if (tries < limit) flags |= so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
  if (tries == 0) flags |= so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
  if (tries == 1) flags |= so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
  return flags;
}
