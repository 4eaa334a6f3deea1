// Certificate and data object records (CDF 5153, DODF 5154) and the shared
// data files they point into.
#include <algorithm>
#include <memory>
#include <vector>

#include "Debug.h"
#include "Reader.h"
#include "RecordTlv.h"
#include "Tavu5.h"
#include "Token.h"

using namespace TokenRecords;

namespace {

// The reader result NotTransacted compares against. Defrag gives up as soon as the reader reports
// it.
constexpr LONG kNotTransacted = static_cast<LONG>(0x80100016);

// False when the card or its reader is null, so a missing reader never stops Defrag.
bool NotTransacted(const Tavu5Class* card) { return card && card->pReader && card->pReader->LastResult == kNotTransacted; }

// Bitmap offset of a certificate-class directory in flags record 2.
int FlagOffset(const unsigned char* directoryFid) {
  if (!directoryFid) return -1;
  // Only the second FID byte is looked at: 5153 gives bitmap offset 0 and 5154 gives 8. Any other
  // directory gives -1, which SaveToCard refuses unless keepFlags is set.
  if (directoryFid[1] == 0x53) return 0;
  if (directoryFid[1] == 0x54) return 8;
  return -1;
}

// Low byte first: 0x0123 is stored as 23 01. Callers must keep the value within 16 bits, or the
// high bits are lost.
void PutLe16(std::vector<unsigned char>& out, uint32_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

}  // namespace

// The scan loops call this before each LoadFromCard. Without it, a record that lacks a leaf would
// keep the previous record's label, ID or path.
void TokenCertificateClass::ClearFields() {
  Label = DataObjectType();
  ID = DataObjectType();
  Application = DataObjectType();
  ObjectFlags[0] = ObjectFlags[1] = 0;
  DataFID[0] = DataFID[1] = 0;
  DataOffset[0] = DataOffset[1] = 0;
  DataLength[0] = DataLength[1] = 0;
}

// Template: a SEQUENCE of common attributes (label, flags), specific attributes (ID, application)
// and [1] holding the path (data FID, offset, length). The record is refused when the outer
// SEQUENCE is missing or a second SEQUENCE follows it.
int TokenCertificateClass::Parse(const unsigned char* record, unsigned long length) {
  Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
  Tlv specific[] = {Leaf(0x04), Leaf(0x0C)};
  Tlv path[] = {Leaf(0x04), Leaf(0x02), Leaf(0x80)};
  Tlv pathSeq[] = {Node(0x30, path)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, pathSeq)};
  Tlv outer[] = {Node(0x30, inner), Leaf(0x30)};
  GlobalClass::FillTLVs(record, length, outer, 2);
  if (outer[0].occurrence == 0 || outer[1].occurrence != 0) return -1;
  TakeText(common[0], Label);
  Take(common[1], ObjectFlags);
  TakeText(specific[0], ID);
  TakeText(specific[1], Application);
  Take(path[0], DataFID, true);
  Take(path[1], DataOffset, true);
  Take(path[2], DataLength, true);
  return 1;
}

// With a directoryFid, the directory is selected and recordLength is taken from its FCI, so the
// argument is ignored. With null, the directory must already be selected and recordLength
// supplied, as the offset scans do.
int TokenCertificateClass::LoadFromCard(const unsigned char* directoryFid, int record, uint8_t recordLength,
                                        DataObjectType* data) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenCertificateClass::LoadFromCard() - Enter");
  IsLoaded = 0;
  if (!pToken || record < 1 || record > 255) return 0;
  if (directoryFid) {
    Tavu5Class::FileInfoType fci;
    if (!pToken->SelectFile(directoryFid, &fci)) return 0;
    recordLength = fci.SizeOrRecords[0];
  }
  if (recordLength == 0) return 0;
  std::vector<unsigned char> bytes(recordLength);
  if (!pToken->ReadRecord(static_cast<uint8_t>(record), recordLength, bytes.data())) return 0;
  // The -1 for an unparsable record lets callers tell it apart from a read failure (0).
  if (Parse(bytes.data(), bytes.size()) < 0) {
    log.LOG("TokenCertificateClass::LoadFromCard() - Exit (Record NO DATA)");
    return -1;
  }
  IsLoaded = 1;
  int result = 1;
  if (data) {
    // The data is emptied first. If the data file cannot be selected, it stays empty and the
    // result is still 1; otherwise the result is what ReadBinary returned.
    data->Assign(0, nullptr);
    if (pToken->SelectFile(DataFID)) {
      data->Assign(Length(), nullptr);
      result = pToken->ReadBinary(Offset(), Length(), data->Value);
    }
  }
  log.LOG("TokenCertificateClass::LoadFromCard() - Exit");
  return result;
}

// Same template as Parse, without the trailing leaf. Called with a null buffer and no room, it
// only reports the size in needed, which is how EncodedLength works.
uint64_t TokenCertificateClass::Build(unsigned char* out, uint64_t room, uint64_t* needed) const {
  Tlv common[] = {Text(0x0C, Label), Leaf(0x03, 2, ObjectFlags)};
  Tlv specific[] = {Text(0x04, ID), Text(0x0C, Application)};
  Tlv path[] = {Leaf(0x04, 2, DataFID), Leaf(0x02, 2, DataOffset), Leaf(0x80, 2, DataLength)};
  Tlv pathSeq[] = {Node(0x30, path)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, specific), Node(0xA1, pathSeq)};
  return GlobalClass::BuildTLV(inner, 3, 0x30, out, room, needed);
}

uint64_t TokenCertificateClass::EncodedLength() const {
  uint64_t needed = 0;
  Build(nullptr, 0, &needed);
  return needed;
}

int TokenCertificateClass::SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo*,
                                      const DataObjectType* data) {
  DebugClass& log = LogOf(pToken);
  log.LOG("TokenCertificateClass::SaveToCard() - Enter");
  auto fail = [&](const char* reason) {
    log.LOG((std::string("TokenCertificateClass::SaveToCard() - Exit: ERROR ") + reason).c_str());
    return 0;
  };
  if (!pToken) return fail("(pToken = NULL)");
  Tavu5Class::FileInfoType fci;
  uint8_t recordLength = 0;
  if (directoryFid) {
    if (!pToken->SelectFile(directoryFid, &fci)) return fail("(SelectFile Failed)");
    recordLength = fci.SizeOrRecords[0];
  }
  log.LOGArrayHex("*** DATA EFID ***", DataFID, 2);
  std::vector<unsigned char> buffer(recordLength);
  uint64_t needed = 0;
  const uint64_t built = Build(buffer.data(), recordLength, &needed);
  // The record must fit the directory's fixed record length and be numbered 1 to 255.
  if (built == 0 || needed > recordLength || record < 1 || record > 255) return fail("(BuildTLV)");

  // The directory is checked before anything is written.
  const int offset = FlagOffset(directoryFid);
  if (!keepFlags && offset < 0) return fail("(Unknown Object)");
  // The data is written before the record, so the record never points at bytes that are not on the
  // card yet. Afterwards the directory is selected again for WriteRecord.
  if (data && data->Length > 0 && directoryFid) {
    Tavu5Class::FileInfoType dataFci;
    if (!pToken->SelectFile(DataFID, &dataFci)) return fail("(SelectFile Failed)");
    // For example, offset 200 plus 100 bytes is more than a 256-byte file, so kDataDoesNotFit is
    // returned and nothing is written.
    if (static_cast<unsigned long>(Offset()) + data->Length > FileSize(dataFci)) {
      fail("(Data too long)");
      return kDataDoesNotFit;
    }
    if (!pToken->WriteBinary(Offset(), data->Length, data->Value)) return fail("(WriteBinary)");
    if (!pToken->SelectFile(directoryFid)) return fail("(SelectFile Failed)");
  }
  if (pToken->WriteRecord(static_cast<uint8_t>(record), built, buffer.data()) != 1) return fail("(WriteRecord)");
  // The flag bit is set last. If that fails, the record is already written and
  // kSavedFlagsNotUpdated tells the caller so.
  if (!keepFlags) {
    if (!pToken->UpdateObjectRecordFlags(static_cast<unsigned>(offset), static_cast<unsigned>(record), true))
      {
      fail("(UpdateRecordFlags)");
      return kSavedFlagsNotUpdated;
    }
  }
  log.LOG("TokenCertificateClass::SaveToCard() - Exit: OK");
  return 1;
}

// Returns 255 when there is no token or the directory cannot be selected, and 254 when it is not
// FDB 04 or has no records. Otherwise it returns the first readable record that RecordedObjects
// does not hold, or 0 when every record is held.
uint8_t TokenCertificateClass::GetFreeIndex(const unsigned char* directoryFid) {
  if (!pToken) return 255;
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(directoryFid, &fci)) return 255;
  const uint8_t recordLength = fci.SizeOrRecords[0];
  const uint8_t count = fci.SizeOrRecords[1];
  if (fci.FDB != 0x04 || recordLength == 0 || count == 0) return 254;
  std::vector<unsigned char> bytes(recordLength);
  for (unsigned r = 1; r <= count; ++r) {
    if (!pToken->ReadRecord(static_cast<uint8_t>(r), recordLength, bytes.data())) continue;
    if (!recorded.Holds(directoryFid, r, bytes.data())) return static_cast<uint8_t>(r);
  }
  return 0;
}

// Gives the end of the furthest data among marked records that point into dataFid. Records at 0
// with length 100 and at 100 with length 50 give 150.
uint32_t TokenCertificateClass::GetFreeOffset(const unsigned char* directoryFid, const unsigned char* dataFid) {
  DebugClass& log = LogOf(pToken);
  IsLoaded = 0;
  if (!pToken || !dataFid) return 0;
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(directoryFid, &fci)) return 0;
  uint32_t end = 0;
  for (unsigned r = 1; r <= fci.SizeOrRecords[1]; ++r) {
    ClearFields();
    if (!recorded.Marked(directoryFid, r)) continue;
    if (LoadFromCard(nullptr, static_cast<int>(r), fci.SizeOrRecords[0], nullptr) != 1) continue;
    if (DataFID[0] != dataFid[0] || DataFID[1] != dataFid[1]) continue;
    log.LOGArrayHex("DATA EF", DataFID, 2);
    log.LOGArrayHex("EF2", dataFid, 2);
    end = std::max<uint32_t>(end, static_cast<uint32_t>(Offset()) + Length());
  }
  IsLoaded = 0;
  return end;
}

// First fit: finds the first gap of at least size bytes. Records of other files become zero spans,
// which never cover p and never count as the next span.
uint16_t TokenCertificateClass::GetFreeOffset(const unsigned char* directoryFid, const unsigned char* dataFid,
                                              uint16_t size) {
  if (!pToken || !dataFid) return 0xFFFF;
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType dataFci;
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(dataFid, &dataFci) || !pToken->SelectFile(directoryFid, &fci)) return 0xFFFF;
  const uint32_t fileSize = FileSize(dataFci);
  struct Span {
    uint32_t offset, length;
  };
  std::vector<Span> spans;
  for (unsigned r = 1; r <= fci.SizeOrRecords[1]; ++r) {
    ClearFields();
    const bool mine = recorded.Marked(directoryFid, r) &&
                      LoadFromCard(nullptr, static_cast<int>(r), fci.SizeOrRecords[0], nullptr) == 1 &&
                      DataFID[0] == dataFid[0] && DataFID[1] == dataFid[1];
    spans.push_back(mine ? Span{Offset(), Length()} : Span{0, 0});
  }
  IsLoaded = 0;
  if (fileSize == 0) return 0;
  uint32_t p = 0;
  // With spans [0,100) and [150,200) and size 40, p jumps to 100, the 50-byte gap fits, and 100 is
  // returned. With size 60, p moves on to 200. The result may lie past the file's end and is
  // capped at 0xFFFF.
  while (p < fileSize) {
    const auto covering =
        std::find_if(spans.begin(), spans.end(), [p](const Span& s) { return s.offset <= p && p < s.offset + s.length; });
    if (covering != spans.end()) {
      p = covering->offset + covering->length;
      continue;
    }
    const Span* next = nullptr;
    for (const Span& s : spans)
      if (s.offset > p && (!next || s.offset < next->offset)) next = &s;
    if (!next || next->offset - p >= size) break;
    p = next->offset + next->length;
  }
  return static_cast<uint16_t>(std::min<uint32_t>(p, 0xFFFF));
}

// Packs the data of marked records in dataFid from offset 0 in record order. Any failure other
// than NotTransacted only skips that record.
int TokenCertificateClass::Defrag(const unsigned char* directoryFid, const unsigned char* dataFid, CTokenInfo*) {
  if (!pToken || !dataFid) return 0;
  // A record whose write was cut short is left alone: saving it again would
  // make it an object.
  const RecordedObjects recorded(pToken);
  Tavu5Class::FileInfoType fci;
  if (!pToken->SelectFile(directoryFid, &fci)) return 0;
  const unsigned count = fci.SizeOrRecords[1];
  auto ofThisFile = [&] { return DataFID[0] == dataFid[0] && DataFID[1] == dataFid[1]; };

  // Everything is read before anything moves, so overlapping moves are safe.
  std::vector<std::unique_ptr<DataObjectType>> kept(count + 1);
  for (unsigned r = 1; r <= count; ++r) {
    if (!recorded.Marked(directoryFid, r)) continue;
    ClearFields();
    auto data = std::make_unique<DataObjectType>();
    if (LoadFromCard(directoryFid, static_cast<int>(r), 0, data.get()) != 1) {
      if (NotTransacted(pToken)) return 0;
      continue;
    }
    if (ofThisFile()) kept[r] = std::move(data);
  }
  uint32_t offset = 0;
  for (unsigned r = 1; r <= count; ++r) {
    if (!recorded.Marked(directoryFid, r)) continue;
    ClearFields();
    if (LoadFromCard(directoryFid, static_cast<int>(r), 0, nullptr) != 1) {
      if (NotTransacted(pToken)) return 0;
      continue;
    }
    if (!ofThisFile()) continue;
    // Only records whose offset changes are rewritten, with the data read in the first pass.
    // Records at 0 with length 100 and at 150 with length 50 move the second one to 100.
    if (Offset() != offset) {
      DataOffset[0] = static_cast<uint8_t>(offset >> 8);
      DataOffset[1] = static_cast<uint8_t>(offset);
      if (!SaveToCard(directoryFid, static_cast<int>(r), false, nullptr, kept[r].get()) && NotTransacted(pToken))
        return 0;
    }
    // The offset advances even when the save failed, so a failed move keeps its space.
    offset += Length();
  }
  IsLoaded = 0;
  return 1;
}

int TokenCertificateClass::DeleteObject(int record, const unsigned char* directoryFid, CTokenInfo* tokenInfo) {
  if (!pToken || record < 1 || record > 255) return 0;
  if (LoadFromCard(directoryFid, record, 0, nullptr) != 1) return 0;
  // The data FID is copied before removal, so Defrag closes the gap in the file the deleted object
  // used.
  const uint8_t formerDataFid[2] = {DataFID[0], DataFID[1]};
  const int removed = RemoveRecord(pToken, directoryFid, record, FlagOffset(directoryFid));
  // A RemoveRecord result other than 1 is passed on. If Defrag fails after a successful removal,
  // kDeletedNotTidied is returned.
  if (removed != 1) return removed;
  return Defrag(directoryFid, formerDataFid, tokenInfo) == 1 ? 1 : kDeletedNotTidied;
}

// Stored layout: certificate, issuer, serial and subject, each as a 2-byte little-endian length
// followed by its bytes. Lengths 3, 1, 0 and 2 need exactly 14 bytes.
int TokenCertificateClass::SplitCertificateData(const DataObjectType* stored, DataObjectType* certificate,
                                                DataObjectType* issuer, DataObjectType* serial,
                                                DataObjectType* subject) {
  if (!stored || !stored->Value) return 0;
  DataObjectType* parts[4] = {certificate, issuer, serial, subject};
  uint32_t lengths[4] = {};
  uint64_t pos = 0;
  // The first pass checks that the lengths add up to exactly the stored length, so no output is
  // touched on malformed input. Null outputs are skipped.
  for (int i = 0; i < 4; ++i) {
    if (pos + 2 > stored->Length) return 0;
    lengths[i] = static_cast<uint32_t>(stored->Value[pos] | stored->Value[pos + 1] << 8);
    pos += 2 + lengths[i];
  }
  if (pos != stored->Length) return 0;
  pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (parts[i]) parts[i]->Assign(lengths[i], stored->Value + pos + 2);
    pos += 2 + lengths[i];
  }
  return 1;
}

int TokenCertificateClass::MergeCertificateData(DataObjectType* out, const DataObjectType* certificate,
                                                const DataObjectType* issuer, const DataObjectType* serial,
                                                const DataObjectType* subject) {
  if (!out) return 0;
  const DataObjectType* parts[4] = {certificate, issuer, serial, subject};
  std::vector<unsigned char> bytes;
  for (const DataObjectType* part : parts) {
    // The inverse of SplitCertificateData: a null part is written with length 0. A part longer
    // than 0xFFFF fails and leaves out untouched.
    const uint32_t length = part ? part->Length : 0;
    if (length > 0xFFFF) return 0;
    PutLe16(bytes, length);
    if (length) bytes.insert(bytes.end(), part->Value, part->Value + length);
  }
  out->Assign(static_cast<uint32_t>(bytes.size()), bytes.data());
  return 1;
}
