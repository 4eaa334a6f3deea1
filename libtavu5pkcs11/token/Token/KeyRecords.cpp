// Public, private and secret key records (PuKDF 5150, PrKDF 5151, SKDF 5152)
// and the partner lookups between key files.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Debug.h"
#include "Reader.h"
#include "RecordTlv.h"
#include "Tavu5.h"
#include "Tavu5Token/KeyFiles.h"
#include "Token.h"

using namespace TokenRecords;

namespace {

// Bitmap offset of a key directory in flags record 2.
int FlagOffset(const unsigned char* directoryFid) {
  // Only the second FID byte is checked. It maps the three key directories onto the same offsets
  // that BitmapOffset gives for them.
  if (!directoryFid) return -1;
  switch (directoryFid[1]) {
    case 0x50: return 2;
    case 0x51: return 4;
    case 0x52: return 6;
    default: return -1;
  }
}

}  // namespace

// Resets every field, so a record that lacks some elements does not inherit values from the
// object's previous load.
void TokenKeyClass::ClearFields() {
  Label = DataObjectType();
  ID = DataObjectType();
  std::memset(ObjectFlags, 0, sizeof(ObjectFlags));
  std::memset(KeyUsage, 0, sizeof(KeyUsage));
  std::memset(KeyPath, 0, sizeof(KeyPath));
  std::memset(ModulusLength, 0, sizeof(ModulusLength));
  std::memset(KeyReference, 0, sizeof(KeyReference));
  KeyIndex = 0;
}

// Logs and fails on a zero record length or a missing card before any card access. Record numbers
// outside 1–255 fail silently.
int TokenKeyClass::ReadRecordBytes(const char* name, int record, uint8_t recordLength, unsigned char* out) {
  DebugClass& log = LogOf(pToken);
  if (recordLength == 0) {
    log.LOG((std::string(name) + "::LoadFromCard() - Error, doc is 0").c_str());
    return 0;
  }
  if (!pToken) {
    log.LOG((std::string(name) + "::LoadFromCard() - Error, pToken is NULL").c_str());
    return 0;
  }
  if (record < 1 || record > 255) return 0;
  return pToken->ReadRecord(static_cast<uint8_t>(record), recordLength, out);
}

int TokenKeyClass::LoadFromCard(int record, uint8_t recordLength) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenKeyClass::LoadFromCard() - Enter");
  IsLoaded = 0;
  // The buffer has at least one byte, so data() is valid even for a zero length, which
  // ReadRecordBytes rejects anyway.
  std::vector<unsigned char> bytes(std::max<size_t>(recordLength, 1));
  if (!ReadRecordBytes("TokenKeyClass", record, recordLength, bytes.data())) return 0;
  Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
  Tlv specific[] = {Leaf(0x04), Leaf(0x03), Leaf(0x02)};
  Tlv pathInner[] = {Leaf(0x04)};
  Tlv attributes[] = {Node(0x30, pathInner), Leaf(0x02)};
  Tlv attributeSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, attributeSeq)};
  Tlv outer[] = {Node(0x30, inner), Leaf(0x30)};
  // Parses only recordLength bytes, matching what was read.
  GlobalClass::FillTLVs(bytes.data(), recordLength, outer, 2);
  if (outer[0].occurrence == 0 || outer[1].occurrence != 0) {
    log.LOG("TokenKeyClass::LoadFromCard() - Exit (Record NO DATA)");
    // Returns -1, unlike the 0 for a failed read, so callers can tell an empty or multi-object
    // record from a card error.
    return -1;
  }
  TakeText(common[0], Label);
  Take(common[1], ObjectFlags);
  TakeText(specific[0], ID);
  Take(specific[1], KeyUsage);
  Take(specific[2], KeyReference);
  // The path is taken only when it is exactly the size of KeyPath. A shorter element leaves
  // KeyPath unchanged.
  Take(pathInner[0], KeyPath, true);
  Take(attributes[1], ModulusLength);
  IsLoaded = 1;
  log.LOG("TokenKeyClass::LoadFromCard() - Exit");
  return 1;
}

int TokenKeyClass::WriteRecordAndFlags(const char* name, const unsigned char* directoryFid, int record,
                                       bool keepFlags, const unsigned char* built, uint64_t length) {
  DebugClass& log = LogOf(pToken);
  auto fail = [&](const char* reason) {
    log.LOG((std::string(name) + "::SaveToCard() - Exit: ERROR " + reason).c_str());
    return 0;
  };
  if (record < 1 || record > 255) return fail("(WriteRecord)");
  // The directory is checked before the write, so a refused save leaves the
  // card as it was. The secret key class writes only to 5152, the key class
  // only to 5150 and 5151.
  const int offset = FlagOffset(directoryFid);
  // Whether the caller is the secret key class is decided from the name string it passes.
  const bool secret = std::string(name) == "TokenSecretKeyClass";
  // The directory check is skipped when keepFlags is set. Otherwise, for example, the key class
  // saving into 5152 gets offset 6 with secret false and is refused before any write.
  if (!keepFlags && (offset < 0 || secret != (offset == 6))) return fail("(Unknown Object)");
  if (pToken->WriteRecord(static_cast<uint8_t>(record), length, built) != 1) return fail("(WriteRecord)");
  if (!keepFlags) {
    if (!pToken->UpdateObjectRecordFlags(static_cast<unsigned>(offset), static_cast<unsigned>(record), true))
      {
      fail("(UpdateRecordFlags)");
      // The record has been written but its bit is not set. This distinct result lets callers tell
      // that case from a refused write.
      return kSavedFlagsNotUpdated;
    }
  }
  log.LOG((std::string(name) + "::SaveToCard() - Exit: OK").c_str());
  return 1;
}

uint64_t TokenKeyClass::Build(unsigned char* out, uint64_t room, uint64_t* needed) const {
  // The template has no key reference element, although LoadFromCard reads one.
  Tlv common[] = {Text(0x0C, Label), Leaf(0x03, 2, ObjectFlags)};
  Tlv specific[] = {Text(0x04, ID), Leaf(0x03, 2, KeyUsage)};
  Tlv pathInner[] = {Leaf(0x04, 2, KeyPath)};
  Tlv attributes[] = {Node(0x30, pathInner), Leaf(0x02, 2, ModulusLength)};
  Tlv attributeSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, attributeSeq)};
  return GlobalClass::BuildTLV(inner, 3, 0x30, out, room, needed);
}

uint64_t TokenKeyClass::EncodedLength() const {
  uint64_t needed = 0;
  // A null buffer with no room only measures the encoding.
  Build(nullptr, 0, &needed);
  return needed;
}

int TokenKeyClass::SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo*) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenKeyClass::SaveToCard() - Enter");
  if (!pToken) {
    log.LOG("TokenKeyClass::SaveToCard() - Exit: ERROR (pToken = NULL)");
    return 0;
  }
  Tavu5Class::FileInfoType fci;
  uint8_t recordLength = 0;
  // Without a directory the record length stays 0, so Build has no room and the save fails at the
  // size check.
  if (directoryFid) {
    if (!pToken->SelectFile(directoryFid, &fci)) {
      log.LOG("TokenKeyClass::SaveToCard() - Exit: ERROR (SelectFile Failed)");
      return 0;
    }
    // For a record file, the first size byte is the record length.
    recordLength = fci.SizeOrRecords[0];
  }
  std::vector<unsigned char> buffer(recordLength);
  uint64_t needed = 0;
  const uint64_t built = Build(buffer.data(), recordLength, &needed);
  if (built == 0 || needed > recordLength) {
    log.LOG("TokenKeyClass::SaveToCard() - Exit: ERROR (BuildTLV)");
    return 0;
  }
  return WriteRecordAndFlags("TokenKeyClass", directoryFid, record, keepFlags, buffer.data(), built);
}

uint8_t TokenKeyClass::GetFreeIndex(const unsigned char* directoryFid, uint8_t firstRecord) {
  if (!pToken) return 255;
  // The object flags are read before the directory is selected, because the record reads below
  // rely on that selection.
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(directoryFid, &fci)) return 255;
  const uint8_t recordLength = fci.SizeOrRecords[0];
  const uint8_t count = fci.SizeOrRecords[1];
  // Returns 255 when there is no card or the select fails, and 254 for a file that is not a usable
  // record file. Callers treat answers from 253 up as an unreadable directory.
  if (fci.FDB != 0x04 || recordLength == 0 || count == 0) return 254;
  // Returns 0 when the search would start past the last record.
  if (count < firstRecord) return 0;
  std::vector<unsigned char> bytes(recordLength);
  for (unsigned r = std::max<unsigned>(firstRecord, 1); r <= count; ++r) {
    // An unreadable record is skipped rather than offered as free.
    if (!pToken->ReadRecord(static_cast<uint8_t>(r), recordLength, bytes.data())) continue;
    // The result is the first readable record from firstRecord on that the flags snapshot does not
    // report as holding an object.
    if (!recorded.Holds(directoryFid, r, bytes.data())) return static_cast<uint8_t>(r);
  }
  return 0;
}

int TokenKeyClass::DeleteObject(int record, const unsigned char* directoryFid, CTokenInfo*) {
  return RemoveRecord(pToken, directoryFid, record, FlagOffset(directoryFid));
}

int TokenKeyClass::FindMatchingPUK(const unsigned char* directoryFid, const unsigned char* exponent,
                                   const DataObjectType* modulus, bool callerLittleEndian, uint8_t firstRecord) {
  DebugClass& log = LogOf(pToken);
  if (!pToken || !exponent || !modulus) return 0;
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(directoryFid, &fci)) return 0;
  log.LOGArrayHex("E from user", exponent, 8);
  log.LOGArrayHex("N from user", modulus->Value, modulus->Length);
  // The search starts at firstRecord, with 0 treated as 1, and runs up to the record count.
  for (unsigned r = std::max<unsigned>(firstRecord, 1); r <= fci.SizeOrRecords[1]; ++r) {
    if (!recorded.Marked(directoryFid, r)) continue;
    // Reading the previous key file can move the card's selection, so the directory is selected
    // again before its record is loaded.
    if (!pToken->SelectFile(directoryFid)) continue;
    ClearFields();
    if (LoadFromCard(static_cast<int>(r), fci.SizeOrRecords[0]) != 1) continue;
    Tavu5Class::KeyDataType key;
    if (pToken->ReadPukRecord(KeyPath, &key, callerLittleEndian) != 1) continue;
    // The card's size unit is the modulus length divided by 16. A 256-byte modulus must therefore
    // show unit 16.
    if (key.KeyType != 0 || key.SizeUnit != modulus->Length / 16) continue;
    log.LOGArrayHex("E from card", key.Public.E, 8);
    // Exponents are compared as fixed 8-byte arrays, both from the caller and from the card.
    if (std::memcmp(key.Public.E, exponent, 8) != 0) continue;
    log.LOG("E match");
    log.LOGArrayHex("N from card", key.Public.N.Value, key.Public.N.Length);
    if (key.Public.N.Length != modulus->Length ||
        std::memcmp(key.Public.N.Value, modulus->Value, modulus->Length) != 0)
      continue;
    log.LOG("N match");
    // Returns the first matching record. Callers pass firstRecord to continue the search after it.
    return static_cast<int>(r);
  }
  return 0;
}

int TokenKeyClass::FindMatchingPUK(const unsigned char* privateKeyFid) {
  if (!pToken || !privateKeyFid) return 0;
  // Pairs run 4131.. up to the first public key file that is missing.
  for (int i = 1; TokenProfile::kPublicKeyFileBase + i <= 0xFF; ++i) {
    // The first missing public key file ends the search with 0.
    if (!pToken->SelectFile(TokenProfile::PublicKeyFile(i).data())) return 0;
    unsigned char header[8] = {};
    // Header byte 0 must be the public key type. Bytes 2 and 3 must name the private file, whose
    // second byte is compared with the base bits set.
    if (pToken->GetKey(0, sizeof(header), header) == 1 && header[0] == 0 && header[2] == privateKeyFid[0] &&
        header[3] == (privateKeyFid[1] | TokenProfile::kPrivateKeyFileBase))
      return i;
  }
  return 0;
}

int TokenKeyClass::FindMatchingPRK(const unsigned char* keyFid) {
  if (!pToken || !pToken->SelectFile(keyFid)) return 0;
  unsigned char header[8] = {};
  if (pToken->GetKey(0, sizeof(header), header) != 1) return 0;
  // The pair number is the low nibble of the private key file's ID.
  return header[3] & ~TokenProfile::kPrivateKeyFileBase & 0xFF;
}

// ---- TokenSecretKeyClass ----

int TokenSecretKeyClass::LoadFromCard(int record, uint8_t recordLength) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenSecretKeyClass::LoadFromCard() - Enter");
  IsLoaded = 0;
  std::vector<unsigned char> bytes(std::max<size_t>(recordLength, 1));
  if (!ReadRecordBytes("TokenSecretKeyClass", record, recordLength, bytes.data())) return 0;
  Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
  Tlv specific[] = {Leaf(0x04), Leaf(0x03), Leaf(0x02)};
  // Unlike the key class, the path sequence here also carries an INTEGER key index after the path.
  Tlv pathInner[] = {Leaf(0x04), Leaf(0x02)};
  Tlv attributes[] = {Node(0x30, pathInner)};
  Tlv attributeSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, attributeSeq)};
  Tlv outer[] = {Node(0x30, inner), Leaf(0x30)};
  GlobalClass::FillTLVs(bytes.data(), recordLength, outer, 2);
  if (outer[0].occurrence == 0 || outer[1].occurrence != 0) {
    log.LOG("TokenSecretKeyClass::LoadFromCard() - Exit (Record NO DATA)");
    return -1;
  }
  TakeText(common[0], Label);
  Take(common[1], ObjectFlags);
  TakeText(specific[0], ID);
  Take(specific[1], KeyUsage);
  Take(specific[2], KeyReference);
  Take(pathInner[0], KeyPath, true);
  // Taken only when the element is exactly one byte. Otherwise KeyIndex keeps the 0 that
  // ClearFields gives it.
  TakeByte(pathInner[1], KeyIndex);
  IsLoaded = 1;
  log.LOG("TokenSecretKeyClass::LoadFromCard() - Exit");
  return 1;
}

uint64_t TokenSecretKeyClass::Build(unsigned char* out, uint64_t room, uint64_t* needed) const {
  const unsigned char index[1] = {KeyIndex};
  Tlv common[] = {Text(0x0C, Label), Leaf(0x03, 2, ObjectFlags)};
  // The usage element is three bytes and the reference four, one more each than in the key class.
  Tlv specific[] = {Text(0x04, ID), Leaf(0x03, 3, KeyUsage), Leaf(0x02, 4, KeyReference)};
  Tlv pathInner[] = {Leaf(0x04, 2, KeyPath), Leaf(0x02, 1, index)};
  Tlv attributes[] = {Node(0x30, pathInner)};
  Tlv attributeSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, attributeSeq)};
  return GlobalClass::BuildTLV(inner, 3, 0x30, out, room, needed);
}

uint64_t TokenSecretKeyClass::EncodedLength() const {
  uint64_t needed = 0;
  Build(nullptr, 0, &needed);
  return needed;
}

// Follows the key class's save step by step. The only difference is the class name passed on,
// which makes the record-and-flags step accept only the 5152 directory.
int TokenSecretKeyClass::SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo*) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenSecretKeyClass::SaveToCard() - Enter");
  if (!pToken) {
    log.LOG("TokenSecretKeyClass::SaveToCard() - Exit: ERROR (pToken = NULL)");
    return 0;
  }
  Tavu5Class::FileInfoType fci;
  uint8_t recordLength = 0;
  if (directoryFid) {
    if (!pToken->SelectFile(directoryFid, &fci)) {
      log.LOG("TokenSecretKeyClass::SaveToCard() - Exit: ERROR (SelectFile Failed)");
      return 0;
    }
    recordLength = fci.SizeOrRecords[0];
  }
  std::vector<unsigned char> buffer(recordLength);
  uint64_t needed = 0;
  const uint64_t built = Build(buffer.data(), recordLength, &needed);
  if (built == 0 || needed > recordLength) {
    log.LOG("TokenSecretKeyClass::SaveToCard() - Exit: ERROR (BuildTLV)");
    return 0;
  }
  return WriteRecordAndFlags("TokenSecretKeyClass", directoryFid, record, keepFlags, buffer.data(), built);
}
