// PKCS#15 record classes: plain value classes on a card object that turn the
// token's directory files and records into fields and back. Every file is
// found by its fixed FID; the module never walks an ODF.
//   TokenCIAClass        TokenInfo 5032
//   TokenDIRClass        EF.DIR 2F00
//   TokenAODClass        one PIN record of the AODF 5155
//   TokenCertificateClass  CDF 5153 and DODF 5154 (data in 4110, 4151, 4152)
//   TokenKeyClass        PuKDF 5150 and PrKDF 5151
//   TokenSecretKeyClass  SKDF 5152
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "CardData.h"
#include "Global.h"

class Tavu5Class;

struct CTokenInfo;
class DebugClass;

// What a directory record save answers when the record itself was written
// but the flags write after it (its bit, the change counter) was not: an
// object already recorded holds the new record; a new one is not recorded.
constexpr int kSavedFlagsNotUpdated = 2;
// What a record save answers when the object's data do not fit in the rest
// of its data file; nothing was written.
constexpr int kDataDoesNotFit = -1;
// What a deletion answers when the object is gone (its bit cleared) but its
// emptied record or the compacted data file did not reach the card.
constexpr int kDeletedNotTidied = 2;

// TokenInfo file 5032.
class TokenCIAClass {
 public:
  explicit TokenCIAClass(Tavu5Class* token) : pToken(token) {}

  int LoadFromCard();
  int SaveToCard();
  // Bytes the TokenInfo takes when written (0 when it cannot be encoded).
  uint64_t EncodedLength() const;

  Tavu5Class* pToken = nullptr;
  uint8_t IsLoaded = 0;
  uint8_t Version[2] = {0, 0};
  uint8_t SerialNumber[4] = {0, 0, 0, 0};
  DataObjectType Manufacturer;
  DataObjectType Label;
  uint8_t TokenFlags[2] = {0, 0};
};

// EF.DIR 2F00 under the MF.
class TokenDIRClass {
 public:
  explicit TokenDIRClass(Tavu5Class* token) : pToken(token) {}

  int LoadFromCard();
  int SaveToCard();

  Tavu5Class* pToken = nullptr;
  uint8_t IsLoaded = 0;
  DataObjectType AID;
  DataObjectType Label;
};

// One PIN record of the AODF 5155: record 1 the SO PIN, record 2 the User PIN.
class TokenAODClass {
 public:
  explicit TokenAODClass(Tavu5Class* token) : pToken(token) {}

  // The caller has selected 5155 and passes the record length of its FCI.
  int LoadFromCard(int record, uint8_t recordLength);
  int SaveToCard(int record, uint8_t recordLength);

  uint8_t GetPINMaxLen() const { return IsLoaded ? MaxLength : 0; }
  uint8_t GetPINMinLen() const { return IsLoaded ? MinLength : 0; }
  unsigned GetPIN_PKCS15Flags() const { return IsLoaded ? PinFlags[1] * 256u + PinFlags[2] : 0; }
  bool IsPINDefault() const { return IsLoaded && (PinFlags[1] & kInitialValue) != 0; }
  int SetPINInit(bool initial);
  // Try limit in the high nibble, tries left in the low nibble; 0xFF when the
  // card answers anything but 63Cx.
  uint8_t GetPINRetryCount(int record);
  CK_FLAGS GetPINFlags(int record);

  static constexpr uint8_t kInitialValue = 0x08;

  Tavu5Class* pToken = nullptr;
  uint8_t IsLoaded = 0;
  DataObjectType Label;
  uint8_t ObjectFlags[2] = {0, 0};
  DataObjectType AuthID;
  uint8_t PinFlags[3] = {0, 0, 0};
  uint8_t PinType = 0;
  uint8_t MinLength = 0;
  uint8_t MaxLength = 0;
  uint8_t StoredLength = 0;
  uint8_t TryLimit = 0;
};

// Certificate (CDF 5153) and data object (DODF 5154) records.
class TokenCertificateClass {
 public:
  explicit TokenCertificateClass(Tavu5Class* token) : pToken(token) {}

  // 1 loaded, 0 failure, -1 empty record. With a directory FID the record
  // length comes from its FCI; without one the selected file is read.
  int LoadFromCard(const unsigned char* directoryFid, int record, uint8_t recordLength, DataObjectType* data);
  int SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo* unused,
                 const DataObjectType* data);
  // The bytes the record takes as SaveToCard writes it.
  uint64_t EncodedLength() const;
  // First free record (1-based); 0 full; 255 no directory; 254 not a record
  // directory; 253 no buffer.
  uint8_t GetFreeIndex(const unsigned char* directoryFid);
  // End of the object stored furthest in the data file.
  uint32_t GetFreeOffset(const unsigned char* directoryFid, const unsigned char* dataFid);
  // First-fit placement of size bytes; 0xFFFF when a file cannot be selected.
  uint16_t GetFreeOffset(const unsigned char* directoryFid, const unsigned char* dataFid, uint16_t size);
  // Repacks the data file from offset 0 in record order.
  int Defrag(const unsigned char* directoryFid, const unsigned char* dataFid, CTokenInfo* unused);
  int DeleteObject(int record, const unsigned char* directoryFid, CTokenInfo* unused);

  static int SplitCertificateData(const DataObjectType* stored, DataObjectType* certificate, DataObjectType* issuer,
                                  DataObjectType* serial, DataObjectType* subject);
  static int MergeCertificateData(DataObjectType* out, const DataObjectType* certificate,
                                  const DataObjectType* issuer, const DataObjectType* serial,
                                  const DataObjectType* subject);

  Tavu5Class* pToken = nullptr;
  uint8_t IsLoaded = 0;
  DataObjectType Label;
  uint8_t ObjectFlags[2] = {0, 0};
  DataObjectType ID;
  uint8_t DataFID[2] = {0, 0};
  uint8_t DataOffset[2] = {0, 0};
  uint8_t DataLength[2] = {0, 0};
  DataObjectType Application;

  uint16_t Offset() const { return static_cast<uint16_t>(DataOffset[0] << 8 | DataOffset[1]); }
  uint16_t Length() const { return static_cast<uint16_t>(DataLength[0] << 8 | DataLength[1]); }

 private:
  int Parse(const unsigned char* record, unsigned long length);
  void ClearFields();
  // The record's TLV built into `room` bytes of out (none with a null out):
  // the bytes built, and in *needed the bytes it takes.
  uint64_t Build(unsigned char* out, uint64_t room, uint64_t* needed) const;
};

// Public (PuKDF 5150) and private (PrKDF 5151) key records; its free-record
// search and deletion also serve the secret key directory.
class TokenKeyClass {
 public:
  explicit TokenKeyClass(Tavu5Class* token) : pToken(token) {}

  // From the directory currently selected: 1, 0 or -1 (empty record).
  int LoadFromCard(int record, uint8_t recordLength);
  int SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo* unused);
  // The bytes the record takes as SaveToCard writes it.
  uint64_t EncodedLength() const;
  uint8_t GetFreeIndex(const unsigned char* directoryFid, uint8_t firstRecord);
  int DeleteObject(int record, const unsigned char* directoryFid, CTokenInfo* unused);
  // The public key directory record whose key file holds this key, or 0.
  int FindMatchingPUK(const unsigned char* directoryFid, const unsigned char* exponent,
                      const DataObjectType* modulus, bool callerLittleEndian, uint8_t firstRecord);
  // The index i of the public key file 413i that names this private key file.
  int FindMatchingPUK(const unsigned char* privateKeyFid);
  // The partner index in the key file's header, or 0.
  int FindMatchingPRK(const unsigned char* keyFid);

  Tavu5Class* pToken = nullptr;
  uint8_t IsLoaded = 0;
  DataObjectType Label;
  uint8_t ObjectFlags[2] = {0, 0};
  DataObjectType ID;
  uint8_t KeyUsage[3] = {0, 0, 0};
  uint8_t KeyPath[2] = {0, 0};
  uint8_t ModulusLength[2] = {0, 0};
  uint8_t KeyReference[4] = {0, 0, 0, 0};
  uint8_t KeyIndex = 0;

 protected:
  void ClearFields();
  // Shared by both load forms; name is the class for the log lines.
  int ReadRecordBytes(const char* name, int record, uint8_t recordLength, unsigned char* out);
  int WriteRecordAndFlags(const char* name, const unsigned char* directoryFid, int record, bool keepFlags,
                          const unsigned char* built, uint64_t length);

 private:
  // As TokenCertificateClass::Build.
  uint64_t Build(unsigned char* out, uint64_t room, uint64_t* needed) const;
};

// Secret key records of the SKDF 5152 (the keys live in records of 4102).
class TokenSecretKeyClass : public TokenKeyClass {
 public:
  using TokenKeyClass::TokenKeyClass;

  int LoadFromCard(int record, uint8_t recordLength);
  int SaveToCard(const unsigned char* directoryFid, int record, bool keepFlags, CTokenInfo* unused);
  // The bytes the record takes as SaveToCard writes it.
  uint64_t EncodedLength() const;

 private:
  // As TokenCertificateClass::Build.
  uint64_t Build(unsigned char* out, uint64_t room, uint64_t* needed) const;
};

namespace TokenRecords {
// Directory FIDs and the byte offset of their bitmap in flags record 2.
constexpr unsigned char kCDF[2] = {0x51, 0x53};
constexpr unsigned char kPuKDF[2] = {0x51, 0x50};
constexpr unsigned char kPrKDF[2] = {0x51, 0x51};
constexpr unsigned char kSKDF[2] = {0x51, 0x52};
constexpr unsigned char kDODF[2] = {0x51, 0x54};
constexpr unsigned char kAODF[2] = {0x51, 0x55};
constexpr unsigned char kTokenInfo[2] = {0x50, 0x32};
constexpr unsigned char kEFDir[2] = {0x2F, 0x00};
constexpr unsigned char kCertificateData[2] = {0x41, 0x10};
constexpr unsigned char kPublicData[2] = {0x41, 0x51};
constexpr unsigned char kPrivateData[2] = {0x41, 0x52};

// Key directory records: the object flags byte, then the key usage bytes.
constexpr uint8_t kFlagPrivate = 0x80;
constexpr uint8_t kFlagModifiable = 0x40;
// A certificate record's flag: the default certificate.
constexpr uint8_t kFlagDefaultCertificate = 0x10;
constexpr uint8_t kUseEncrypt = 0x80;
constexpr uint8_t kUseDecrypt = 0x40;
constexpr uint8_t kUseSign = 0x20;
constexpr uint8_t kUseSignRecover = 0x10;
constexpr uint8_t kUseWrap = 0x08;
constexpr uint8_t kUseUnwrap = 0x04;
constexpr uint8_t kUseVerify = 0x02;
constexpr uint8_t kUseVerifyRecover = 0x01;
// The further usage byte of a secret key record.
constexpr uint8_t kUseDerive = 0x80;

// The byte offset of a directory's bitmap in flags record 2; -1 for a file
// that has none.
int BitmapOffset(const unsigned char* directoryFid);

// Removes a directory record: clears its bit at bitmapOffset in flags record
// 2 (the object is gone with that one write), then empties the record. 1 when
// both are done, kDeletedNotTidied when only the bit is, 0 when nothing was
// changed (a bad record, directory or offset, or a failed read or bit write).
int RemoveRecord(Tavu5Class* card, const unsigned char* directoryFid, int record, int bitmapOffset);

// The card log of a card object (the module log when it has none).
DebugClass& LogOf(const Tavu5Class* card);
// File size of a transparent EF, from its FCI.
inline unsigned FileSize(const CardFileInfo& fci) {
  return static_cast<unsigned>(fci.SizeOrRecords[0] << 8 | fci.SizeOrRecords[1]);
}
}  // namespace TokenRecords

// Which directory records hold objects. The last write that makes an object
// sets its record's bit in the object record flags (one write for the two
// records of a key pair); a record written without it, by a write cut short,
// is not an object: the object load passes it over, and it counts as free
// room. While the flags are unknown (rebuild mark FF, or no flags file
// readable), every record that is not empty holds one.
class RecordedObjects {
 public:
  // Reads flags record 2 (from the slot cache when this process has written
  // it); this changes the card's current file.
  explicit RecordedObjects(Tavu5Class* card);

  // A record that is not empty: whether its bit is set.
  bool Marked(const unsigned char* directoryFid, unsigned record) const;
  // A record as read: whether it holds an object.
  bool Holds(const unsigned char* directoryFid, unsigned record, const unsigned char* recordBytes) const {
    return recordBytes && recordBytes[0] != 0 && Marked(directoryFid, record);
  }

 private:
  bool known_ = false;
  uint8_t flags_[20] = {};
};
