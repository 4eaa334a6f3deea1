// What a profile's initialisation creates and writes: the file table
// (constant data, ended by an entry with FDB FF), the key-file templates, the
// first contents of the PIN and security environment files, and the log lines
// of the standard initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CardData.h"
#include "SecureBuffer.h"

namespace TokenProfile {

// Which table values are filled from the profile's fields.
enum class Filled : uint8_t { None, KeyPairRecords, DataObjectRecords, CertificateSize };

struct FileRow {
  CardFileInfo Info;
  Filled Fill;
};

struct SeRecord {
  const unsigned char* Bytes;
  size_t Length;
};

// The log lines of an initialisation and of its file creation.
struct InitTexts {
  const char* InitEnter;
  const char* InitError;
  const char* InitOk;
  const char* InitExit;
  const char* CreateEnter;
  const char* CreateOk;
  const char* CreateExit;
  // The try limits the authentication objects state, logged before the file
  // creation when given (each line followed by the number).
  const char* UserTriesLine;
  const char* SoTriesLine;
};

struct Layout {
  const InitTexts* Texts;       // of the standard initialisation
  const FileRow* Table;         // ended by FDB FF
  CardFileInfo PublicKeyFile;   // FID low byte and (64 KB) SFI set per pair
  CardFileInfo PrivateKeyFile;
  bool KeyFileSfiPerPair;       // 64 KB: SFI 0x10 + k
  bool ActivateKeyFiles;        // RX7 leaves the key files in creation state
  bool LongPinRecord;           // 64 KB layout: 81, limit, length, PIN
  uint8_t PinCopyLimit;         // at most this many PIN bytes are copied
  uint8_t PinLimitByte;         // try limit and tries of a fresh PIN
  bool WritesKeyRecord;         // RX7: record 1 of 0002
  SeRecord MfSe;                // 0003 record 1
  SeRecord DfSe[4];             // 4103 records 1..4, written zero-padded to 48 bytes
  // Defaults and initial values of the standard initialisation.
  uint64_t KeyPairCount;
  uint64_t DataObjectCount;
  uint64_t CertificateFileSize;
  bool UsesDataObjectCount64;
  // TokenInfo, EF.DIR and the two authentication objects.
  uint8_t TokenInfoVersion;
  uint8_t TokenSerial[4];
  const char* Manufacturer;
  const char* FixedLabel;       // RX7: the caller's label is not used
  const char* Aid;
  struct Pin {
    const char* Label;
    uint8_t AuthID;
    uint8_t PinFlags[3];
    uint8_t MaxLength;
    uint8_t TryLimit;
  } So, User;
};

extern const Layout kLayout32;
extern const Layout kLayout64;
extern const Layout kLayoutRX7;

// Counts the table entries in front of the FDB FF end marker.
size_t TableSize(const FileRow* table);

// Files that both initialisations address by name.
constexpr unsigned char kMF[2] = {0x3F, 0x00};
constexpr unsigned char kDF[2] = {0x41, 0x00};
constexpr unsigned char kSoPinFile[2] = {0x00, 0x01};
constexpr unsigned char kMfKeyFile[2] = {0x00, 0x02};
constexpr unsigned char kMfSeFile[2] = {0x00, 0x03};
constexpr unsigned char kUserPinFile[2] = {0x41, 0x01};
constexpr unsigned char kDfSeFile[2] = {0x41, 0x03};
constexpr size_t kSeRecordLength = 48;

inline uint16_t Fid(const CardFileInfo& info) {
  return static_cast<uint16_t>(info.FID[0] << 8 | info.FID[1]);
}

// The size of a table entry's file as created (transparent files); 0 when
// the table has no such file.
unsigned TableFileSize(const FileRow* table, uint16_t fid);

// The record of a PIN file: 81, limit byte, (64 KB: length,) PIN bytes.
size_t PinRecordLength(const Layout& layout, const DataObjectType& pin);
void FillPinRecord(const Layout& layout, uint8_t limit, const DataObjectType& pin, SecureBuffer& record);

}  // namespace TokenProfile
