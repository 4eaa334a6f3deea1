// File selection and creation, and the security environment command.
#include <openssl/crypto.h>

#include <cstring>

#include "CardLog.h"
#include "Reader.h"
#include "Tavu5.h"
#include "TokenState.h"

using tavu5::Announced;
using tavu5::Is61;

namespace {

using Tlv = GlobalClass::_tlvstruct;

// Builds a lookup entry carrying only tag, length and value, with the three remaining fields zero
// or null; occurrence starts at zero, which the readers below treat as "tag not found".
Tlv Entry(uint16_t tag, uint64_t length, const unsigned char* value) { return Tlv{tag, length, value, 0, nullptr, 0}; }

template <size_t N>
void CopyField(const Tlv& t, uint8_t (&field)[N], uint8_t* length = nullptr) {
  // A missing tag, or a value longer than the field, leaves the field and its length untouched,
  // which after the reset in SelectFile means zero; the length out-parameter is optional.
  if (t.occurrence == 0 || t.length > N) return;
  std::memcpy(field, t.value, t.length);
  if (length) *length = static_cast<uint8_t>(t.length);
}

}  // namespace

// Selects by a two-byte file ID and returns 1 or 0. When info is given, it also reads the FCI
// answer: the 6F template's tags are copied into a zeroed FileInfoType, and only the tags that are
// present and fit their fields are filled.
int Tavu5Class::SelectFile(const unsigned char* fid, FileInfoType* info) {
  CardOpLog op(Log(), "Tavu5Class::SelectFile");
  if (!fid) return 0;
  const unsigned char header[5] = {0x00, 0xA4, 0x00, 0x00, 0x02};
  // PreviousEF is updated before the card answers, so it holds the requested ID even when the
  // select then fails.
  if (pTokenInfo) std::memcpy(pTokenInfo->PreviousEF, fid, 2);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  const uint32_t rv = Send(header, fid, 2, receive, nullptr, &sw);
  if (rv != 0) {
    Log().LOG("Tavu5Class::SelectFile() - Transmit Error, Return value: ", static_cast<unsigned long>(rv));
    return 0;
  }
  // Success is a 61xx answer, which announces FCI bytes to fetch; any other status, 9000 included,
  // returns 0.
  if (!Is61(sw)) {
    op.Error(sw);
    return 0;
  }
  // With no info wanted, the announced FCI bytes are left unfetched.
  if (!info) return 1;

  unsigned char fci[256];
  unsigned long got = 0;
  // Fetches exactly the number of bytes that sw announced; info is zeroed only after the fetch
  // succeeds, so a failed fetch leaves the caller's struct as it was.
  if (!GetResponse(Announced(sw), fci, &got)) return 0;
  *info = FileInfoType{};
  Tlv outer[1] = {Entry(0x6F, 0, nullptr)};
  GlobalClass::FillTLVs(fci, got, outer, 1);
  // An answer without a 6F template still counts as a selected file, with info left all zero.
  if (outer[0].occurrence == 0) return 1;

  // The index of each tag in this array is what the lines below rely on: 0 is 84, 1 is 82, 2 is
  // 8C, and so on up to 8 for 80.
  Tlv t[9] = {Entry(0x84, 0, nullptr), Entry(0x82, 0, nullptr), Entry(0x8C, 0, nullptr),
              Entry(0x83, 0, nullptr), Entry(0x88, 0, nullptr), Entry(0x8A, 0, nullptr),
              Entry(0x8D, 0, nullptr), Entry(0xAB, 0, nullptr), Entry(0x80, 0, nullptr)};
  GlobalClass::FillTLVs(outer[0].value, outer[0].length, t, 9);
  CopyField(t[0], info->DFName, &info->DFNameLength);
  if (t[1].occurrence && t[1].length >= 1) {
    info->FDB = t[1].value[0];
    if (t[1].length >= 2) info->DCB = t[1].value[1];
  }
  CopyField(t[2], info->SAC, &info->SACLength);
  CopyField(t[3], info->FID);
  // SFI and LCSI are taken only when their value is exactly one byte; any other length leaves them
  // zero.
  if (t[4].occurrence && t[4].length == 1) info->SFI = t[4].value[0];
  if (t[5].occurrence && t[5].length == 1) info->LCSI = t[5].value[0];
  CopyField(t[6], info->SEFID);
  // The card sends at most 32 bytes of expanded attributes.
  if (t[7].occurrence && t[7].length <= 32) {
    std::memcpy(info->SAE, t[7].value, t[7].length);
    info->SAELength = static_cast<uint8_t>(t[7].length);
  }
  CopyField(t[8], info->SizeOrRecords);
  // Record file: FDB, DCB, 00, record length, then the record count in one
  // byte or in two of which the second counts.
  if (t[1].occurrence && (t[1].length == 5 || t[1].length == 6)) {
    // Overrides whatever tag 80 gave. For example, 82 = 01 02 00 1E 00 05 (six bytes) yields
    // SizeOrRecords {1E, 05}, and 82 = 01 02 00 1E 05 (five bytes) yields the same pair, because
    // the count is always the last byte.
    info->SizeOrRecords[0] = t[1].value[3];
    info->SizeOrRecords[1] = t[1].value[t[1].length - 1];
  }
  return 1;
}

// Its send result and status are ignored; it is run after each accepted VerifyPIN and ChangeCode.
void Tavu5Class::SelectFileError() {
  // Leaves no file selected that a later command could write by mistake.
  static const unsigned char header[5] = {0x00, 0xA4, 0x00, 0x00, 0x08};
  static const unsigned char data[8] = {0x41, 0x02, 0x41, 0x02, 0x41, 0x02, 0x41, 0x02};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  Send(header, data, sizeof(data), receive, nullptr, nullptr);
}

// Does nothing unless the token is flagged as having the MF current, or force is set; it then lets
// the reader re-establish the application, passing whether the PIN is verified, and clears the
// flag.
void Tavu5Class::ReselectFile4100(bool force) {
  if (!pTokenInfo || !pReader) return;
  if (!force && !pTokenInfo->IsMFCurrent) return;
  pReader->MultiApplicationFix(pTokenInfo, hCard, true, pTokenInfo->PinVerified != 0);
  pTokenInfo->IsMFCurrent = 0;
}

// Builds an FCP template (tag 62) whose tag set depends on the FDB: an MF set, a DF set with name
// and attributes, or an EF set. It then sends CREATE FILE and accepts only 9000.
int Tavu5Class::CreateFile(const FileInfoType* info) {
  CardOpLog op(Log(), "Tavu5Class::CreateFile");
  if (!info) return 0;
  const unsigned char fdbDcb[2] = {info->FDB, info->DCB};
  const unsigned char recordFdb[6] = {info->FDB, info->DCB, 0x00, info->SizeOrRecords[0], 0x00,
                                      info->SizeOrRecords[1]};
  const unsigned char sfi[1] = {info->SFI};
  const unsigned char lcsi[1] = {info->LCSI};
  // Stored lengths larger than their arrays are replaced by zero, so no TLV reads past SAC, SAE or
  // DFName.
  const uint8_t sacLength = info->SACLength <= sizeof(info->SAC) ? info->SACLength : 0;
  const uint8_t saeLength = info->SAELength <= sizeof(info->SAE) ? info->SAELength : 0;
  const uint8_t nameLength = info->DFNameLength <= sizeof(info->DFName) ? info->DFNameLength : 0;

  Tlv t[8];
  int n = 0;
  // Both 0x30 bits set marks a DF; 0x3F also matches that mask, so it is tested first and gets the
  // shorter MF tag set.
  const bool isDf = (info->FDB & 0x30) == 0x30;
  if (info->FDB == 0x3F) {
    t[n++] = Entry(0x82, 2, fdbDcb);
    t[n++] = Entry(0x83, 2, info->FID);
    t[n++] = Entry(0x8D, 2, info->SEFID);
    t[n++] = Entry(0x8A, 1, lcsi);
  } else if (isDf) {
    t[n++] = Entry(0x82, 2, fdbDcb);
    t[n++] = Entry(0x83, 2, info->FID);
    t[n++] = Entry(0x88, 1, sfi);
    t[n++] = Entry(0x8A, 1, lcsi);
    t[n++] = Entry(0x8C, sacLength, info->SAC);
    t[n++] = Entry(0x8D, 2, info->SEFID);
    t[n++] = Entry(0xAB, saeLength, info->SAE);
    t[n++] = Entry(0x84, nameLength, info->DFName);
  } else {
    // FDB 01 or 09 sends a two-byte 82 plus a size in tag 80. Every other EF sends a six-byte 82
    // built from SizeOrRecords as record length and count, the same layout SelectFile reads back.
    const bool sized = info->FDB == 0x01 || info->FDB == 0x09;
    t[n++] = sized ? Entry(0x82, 2, fdbDcb) : Entry(0x82, 6, recordFdb);
    t[n++] = Entry(0x83, 2, info->FID);
    t[n++] = Entry(0x88, 1, sfi);
    t[n++] = Entry(0x8A, 1, lcsi);
    t[n++] = Entry(0x8C, sacLength, info->SAC);
    if (sized) t[n++] = Entry(0x80, 2, info->SizeOrRecords);
  }
  unsigned char fcp[128];
  uint64_t needed = 0;
  // A zero length, for example a template that does not fit in the 128-byte buffer, fails before
  // anything is sent; since fcp holds at most 128 bytes, the length always fits the Lc byte.
  const uint64_t length = GlobalClass::BuildTLV(t, n, 0x62, fcp, sizeof(fcp), &needed);
  if (length == 0) return 0;
  Log().LOGArrayHex("CREATE FILE", fcp, length);
  const unsigned char header[5] = {0x00, 0xE0, 0x00, 0x00, static_cast<unsigned char>(length)};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  if (Send(header, fcp, length, receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }
  return 1;
}

// Sends the caller's five-byte header unchanged with data as its body. sw is zeroed first, so it
// is still 0 after input or transmit failures, and it holds the card's status once an answer
// arrives, including a refusal.
int Tavu5Class::MSEset(const unsigned char* header, const unsigned char* data, unsigned long length,
                       unsigned short* sw) {
  CardOpLog op(Log(), "Tavu5Class::MSEset");
  if (sw) *sw = 0;
  if (!header || (length > 0 && !data)) return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short status = 0;
  if (Send(header, data, length, receive, nullptr, &status) != 0) return 0;
  if (sw) *sw = status;
  if (status != 0x9000) {
    op.Error(status);
    return 0;
  }
  return 1;
}
