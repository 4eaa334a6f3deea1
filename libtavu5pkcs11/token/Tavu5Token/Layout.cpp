// The file tables and first contents of the 32 KB, 64 KB and RX7 profiles.
#include "Tavu5Token/Layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Token.h"

namespace TokenProfile {

namespace {

using Info = CardFileInfo;
using Sac = std::array<uint8_t, 8>;

// Every file built here is created in this life-cycle state, and CreateProfileFiles activates the
// files later.
constexpr uint8_t kCreation = 0x01;

// The FID is split high byte first: 0x5032 gives 0x50, 0x32. Without a SAC, the security fields
// keep whatever CardFileInfo starts with.
Info Base(uint16_t fid, uint8_t fdb, uint8_t sfi, const Sac* sac) {
  Info info;
  info.FDB = fdb;
  info.DCB = 0x00;
  info.FID[0] = static_cast<uint8_t>(fid >> 8);
  info.FID[1] = static_cast<uint8_t>(fid);
  info.SFI = sfi;
  info.LCSI = kCreation;
  if (sac) {
    info.SACLength = 8;
    std::memcpy(info.SAC, sac->data(), 8);
  }
  return info;
}

// Transparent (01) and internal (09) EF of a size.
Info Ef(uint16_t fid, uint8_t fdb, uint16_t size, uint8_t sfi, const Sac& sac) {
  // The size is stored high byte first: 1280 gives 0x05, 0x00. A size of 0 is filled in later from
  // the certificate size.
  Info info = Base(fid, fdb, sfi, &sac);
  info.SizeOrRecords[0] = static_cast<uint8_t>(size >> 8);
  info.SizeOrRecords[1] = static_cast<uint8_t>(size);
  return info;
}

// The first size byte is the record length and the second the record count. CreateProfileFiles and
// the AODF save rely on this order, and a count of 0 is filled later from the request.
Info Records(uint16_t fid, uint8_t fdb, uint8_t length, uint8_t count, uint8_t sfi, const Sac& sac) {
  Info info = Base(fid, fdb, sfi, &sac);
  info.SizeOrRecords[0] = length;
  info.SizeOrRecords[1] = count;
  return info;
}

// The MF names 0x0003 as its security environment file, and every table creates that file right
// after the MF.
Info Mf(const Sac* sac) {
  Info info = Base(0x3F00, 0x3F, 0x00, sac);
  info.SEFID[0] = 0x00;
  info.SEFID[1] = 0x03;
  return info;
}

// The DF names 0x4103 as its security environment file. Exactly 16 bytes of the name are copied,
// so every name array here must hold 16 bytes.
Info Df(uint16_t fid, const Sac& sac, const unsigned char* name) {
  Info info = Base(fid, 0x38, 0x00, &sac);
  info.SEFID[0] = 0x41;
  info.SEFID[1] = 0x03;
  info.DFNameLength = 16;
  std::memcpy(info.DFName, name, 16);
  return info;
}

// Rows left as Filled::None are created exactly as listed.
FileRow Row(const Info& info, Filled fill = Filled::None) { return FileRow{info, fill}; }
// FDB 0xFF is the sentinel at which TableSize, TableFileSize and both CreateProfileFiles loops
// stop, so every table must end with End().
FileRow End() {
  Info info;
  info.FDB = 0xFF;
  return FileRow{info, Filled::None};
}

// ---- 32 KB ----

const Sac k32Dir{0x7F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x01, 0x00};
// All 16 bytes are taken whole as the DF name, with no terminator.
const unsigned char k32DfName[16] = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0x0A, 'T', 'V', 'U', 'P', 'K', 'C', 'S', '-', '1', '5'};

// Row order is creation order. Every row after the 0x4100 DF is activated again once the PINs and
// objects are written, and file 0x4129 must exist before the counters can start.
const FileRow k32Table[] = {
    Row(Mf(nullptr)),
    Row(Records(0x0001, 0x0C, 18, 1, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF})),
    Row(Records(0x0003, 0x0C, 48, 1, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01})),
    Row(Ef(0x2F00, 0x01, 31, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00})),
    Row(Df(0x4100, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01}, k32DfName)),
    Row(Records(0x4129, 0x02, 20, 2, 0x1D, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
    Row(Ef(0x5032, 0x01, 114, 0x00, k32Dir)),
    Row(Records(0x4101, 0x0C, 18, 1, 0x00, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x04, 0xFF})),
    Row(Ef(0x5031, 0x01, 40, 0x00, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x00})),
    Row(Records(0x5150, 0x04, 200, 0, 0x00, k32Dir), Filled::KeyPairRecords),
    Row(Records(0x5151, 0x04, 200, 0, 0x00, k32Dir), Filled::KeyPairRecords),
    Row(Records(0x5152, 0x04, 128, 4, 0x00, k32Dir)),
    Row(Records(0x4102, 0x0C, 22, 5, 0x00, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01, 0xFF})),
    Row(Records(0x5154, 0x04, 130, 0, 0x00, k32Dir), Filled::DataObjectRecords),
    Row(Records(0x5153, 0x04, 200, 0, 0x00, k32Dir), Filled::KeyPairRecords),
    Row(Records(0x5155, 0x04, 130, 2, 0x00, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x04, 0x00})),
    Row(Records(0x4103, 0x0C, 48, 4, 0x00, {0x7F, 0x03, 0x03, 0x03, 0x03, 0x00, 0x01, 0x01})),
    Row(Ef(0x4110, 0x01, 0, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0xFF, 0x01, 0x00}), Filled::CertificateSize),
    Row(Ef(0x4151, 0x01, 1280, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00})),
    Row(Ef(0x4152, 0x01, 1280, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00})),
    End(),
};

// ---- 64 KB and RX7 ----

const Sac k64Dir{0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x01, 0x00};
// This is the same 16 characters as the layout's AID string, so the 64 KB token's DIR entry and DF
// name agree.
const unsigned char k64DfName[16] = {'T', 'A', 'V', 'U', 'P', 'K', 'C', 'S', '-', '1', '5', 'v', '1', '.', '0', '0'};
// Its first character is what the facade checks in the selected DF's name to put a 64 KB card in
// RX7 mode.
const unsigned char kRX7DfName[16] = {'R', 'Q', 'S', '7', 'P', 'K', 'C', 'S', '-', '1', '5', 'v', '1', '.', '0', '0'};
const Sac k64MfSac{0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01};

// The two profiles share every row and differ only in the DF's access bytes, the DF name, the
// access bytes of 0x4102 and those of 0x5155. The elementary files carry SFIs that the 32 KB table
// leaves at 0.
#define TAVU5_TABLE_64(DF_SAC, DF_NAME, SYMMETRIC_SAC, AODF_SAC)                                               \
  {                                                                                                            \
    Row(Mf(&k64MfSac)),                                                                                        \
    Row(Records(0x0001, 0x0A, 21, 1, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0xFF})),                  \
    Row(Records(0x0002, 0x0C, 37, 4, 0x02, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0xFF})),                  \
    Row(Records(0x0003, 0x1C, 48, 1, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF, 0x01})),                  \
    Row(Ef(0x2F00, 0x01, 31, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x00})),                          \
    Row(Df(0x4100, DF_SAC, DF_NAME)),                                                                          \
    Row(Records(0x4129, 0x02, 20, 2, 0x1D, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),                  \
    Row(Records(0x4101, 0x0A, 21, 1, 0x00, {0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x03, 0xFF})),                  \
    Row(Records(0x4102, 0x0C, 38, 11, 0x02, SYMMETRIC_SAC)),                                                   \
    Row(Records(0x4103, 0x1C, 48, 4, 0x03, {0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0xFF, 0x01})),                  \
    Row(Ef(0x5032, 0x01, 121, 0x12, k64Dir)),                                                                  \
    Row(Ef(0x5031, 0x01, 48, 0x11, {0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x03, 0x00})),                          \
    Row(Records(0x5150, 0x04, 200, 0, 0x10, k64Dir), Filled::KeyPairRecords),                                 \
    Row(Records(0x5151, 0x04, 200, 0, 0x11, k64Dir), Filled::KeyPairRecords),                                 \
    Row(Records(0x5152, 0x04, 128, 10, 0x12, k64Dir)),                                                         \
    Row(Records(0x5153, 0x04, 200, 0, 0x13, k64Dir), Filled::KeyPairRecords),                                 \
    Row(Records(0x5154, 0x04, 130, 0, 0x14, k64Dir), Filled::DataObjectRecords),                              \
    Row(Records(0x5155, 0x04, 130, 2, 0x15, AODF_SAC)),                                                        \
    Row(Ef(0x4110, 0x01, 0, 0x10, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x00}), Filled::CertificateSize),  \
    Row(Ef(0x4151, 0x01, 1024, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x00})),                        \
    Row(Ef(0x4152, 0x01, 1024, 0x12, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x00})),                        \
    End(),                                                                                                     \
  }

// The AODF of the 64 KB token may be updated under the SO PIN or the User
// PIN (SE 4), as on the 32 KB token: a User who changes the PIN from its
// initial value clears the PIN's to-be-changed mark there (C_SetPIN). Under
// the SO PIN alone (SE 3) the card refused that write and the token kept
// asking for a PIN change. RX7 PINs carry no such mark.
const FileRow k64Table[] = TAVU5_TABLE_64(Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x03, 0x03}), k64DfName,
                                          Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x01, 0x01, 0xFF}),
                                          Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x04, 0x00}));
// The last argument gives the RX7 AODF access bytes that differ from the 64 KB token's, in line
// with the earlier note that RX7 PINs carry no mark to clear.
const FileRow kRX7Table[] = TAVU5_TABLE_64(Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x01, 0x01}), kRX7DfName,
                                           Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x01, 0x42, 0xFF}),
                                           Sac({0x7F, 0xFF, 0xFF, 0x03, 0x03, 0x03, 0x03, 0x00}));
#undef TAVU5_TABLE_64

// ---- security environments ----

const unsigned char kSe1[] = {0x80, 0x01, 0x01, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
// This differs from kSe1 in its eighth byte only, and serves as the MF environment of the RX7
// layout.
const unsigned char kSe1RX7Mf[] = {0x80, 0x01, 0x01, 0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08};
const unsigned char kSe2[] = {0x80, 0x01, 0x02, 0xA4, 0x06, 0x83, 0x01, 0x82, 0x95, 0x01, 0x08};
// Three environment records are joined into one byte string. It is written as a single record, so
// its whole length must fit kSeRecordLength.
const unsigned char kSe2For64[] = {0x80, 0x01, 0x02, 0xB4, 0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08,
                                   0x80, 0x01, 0x02, 0xB8, 0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08,
                                   0x80, 0x01, 0x02, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
// This keeps the shape of kSe2For64 and differs in the last byte of the first two records.
const unsigned char kSe2RX7[] = {0x80, 0x01, 0x02, 0xB4, 0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x30,
                                 0x80, 0x01, 0x02, 0xB8, 0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x30,
                                 0x80, 0x01, 0x02, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
const unsigned char kSe3[] = {0x80, 0x01, 0x03, 0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08};
// This is the one environment here that carries two 0x83 entries.
const unsigned char kSe4[] = {0x80, 0x01, 0x04, 0xA4, 0x09, 0x83, 0x01, 0x01, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};

// The length comes from sizeof, so the argument must be an array; a pointer would give the
// pointer's size.
#define TAVU5_SE(bytes) SeRecord{bytes, sizeof(bytes)}

// The null entries are lines that InitialiseProfile logs only when they are not null.
const InitTexts kStandardTexts = {"Tavu5Class::InitToken() - Enter.",
                                   "Tavu5Class::InitToken(): Error...",
                                   "Tavu5Class::InitToken(): OK...",
                                   "Tavu5Class::InitToken() - Exit.",
                                   "Tavu5TokenClass::CreatePKCSFiles() - Enter",
                                   "Tavu5TokenClass::CreatePKCSFiles: OK..",
                                   "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                                   nullptr,
                                   nullptr};
// This differs from the standard texts only in the two enter lines.
const InitTexts kStandardTextsRX7 = {"Tavu5Class RX7 InitToken() - Enter.",
                                      "Tavu5Class::InitToken(): Error...",
                                      "Tavu5Class::InitToken(): OK...",
                                      "Tavu5Class::InitToken() - Exit.",
                                      "Tavu5TokenClass RX7 CreatePKCSFiles() - Enter",
                                      "Tavu5TokenClass::CreatePKCSFiles: OK..",
                                      "Tavu5TokenClass::CreatePKCSFiles() - Exit",
                                      nullptr,
                                      nullptr};

constexpr char kManufacturer[] = "Vexa Smart Devices Limited";
// Because FillTokenInfo takes the length with strlen, the trailing spaces are encoded in the 32 KB
// and 64 KB token information.
constexpr char kManufacturerPadded[] = "Vexa Smart Devices Limited     ";

}  // namespace

// The fields are filled by position, so each value lands in the Layout field at the same place,
// and reordering Layout reassigns them silently.
const Layout kLayout32 = {
    &kStandardTexts,
    k32Table,
    Ef(0x4131, 0x09, 269, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00}),
    Ef(0x41F1, 0x09, 645, 0x00, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0xFF}),
    false,
    true,
    false,
    16,
    0x88,
    false,
    TAVU5_SE(kSe1),
    {TAVU5_SE(kSe1), TAVU5_SE(kSe2), TAVU5_SE(kSe3), TAVU5_SE(kSe4)},
    6,
    8,
    16384,
    false,
    0x01,
    {0x00, 0x00, 0x01, 0x08},
    kManufacturerPadded,
    nullptr,
    "TAVUPKCS-15v1.00",
    {"01", 0x81, {0x07, 0xCB, 0x80}, 16, 8},
    {"02", 0x82, {0x07, 0xCB, 0x80}, 16, 8},
};

// This pairs k64Table with values that differ from the 32 KB layout, including the key file sizes,
// the DF environments, the manufacturer padding aside, and PIN objects with 8 in the place where
// the 32 KB PINs have 16.
const Layout kLayout64 = {
    &kStandardTexts,
    k64Table,
    Ef(0x4131, 0x09, 533, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}),
    Ef(0x41F1, 0x09, 1285, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0xFF}),
    true,
    true,
    true,
    8,
    0x88,
    false,
    TAVU5_SE(kSe1),
    {TAVU5_SE(kSe1), TAVU5_SE(kSe2For64), TAVU5_SE(kSe3), TAVU5_SE(kSe4)},
    10,
    10,
    27306,
    true,
    0x01,
    {0x00, 0x00, 0x01, 0x08},
    kManufacturerPadded,
    nullptr,
    "TAVUPKCS-15v1.00",
    {"01", 0x81, {0x07, 0xCB, 0x80}, 8, 8},
    {"02", 0x82, {0x07, 0xCB, 0x80}, 8, 8},
};

// Compared with the 64 KB layout, RX7 changes the texts, the table, the private key file's access
// bytes, the MF environment, the second DF environment, and the PIN objects' AuthIDs, flags and
// trailing values.
const Layout kLayoutRX7 = {
    &kStandardTextsRX7,
    kRX7Table,
    Ef(0x4131, 0x09, 533, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}),
    Ef(0x41F1, 0x09, 1285, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x42, 0xFF}),
    true,
    false,
    true,
    8,
    0x55,
    true,
    TAVU5_SE(kSe1RX7Mf),
    {TAVU5_SE(kSe1), TAVU5_SE(kSe2RX7), TAVU5_SE(kSe3), TAVU5_SE(kSe4)},
    10,
    10,
    27306,
    true,
    0x02,
    {0x00, 0x00, 0x01, 0x09},
    kManufacturer,
    "Vexa Card OS 5",
    "RQS7PKCS-15v1.00",
    {"01", 0x01, {0x07, 0x83, 0x80}, 8, 5},
    {"81", 0x81, {0x07, 0xC0, 0x80}, 8, 5},
};

// A null table has size 0.
size_t TableSize(const FileRow* table) {
  size_t n = 0;
  while (table && table[n].Info.FDB != 0xFF) ++n;
  return n;
}

// Returns 0 when no row has the FID, which makes TokenInfoFits refuse. Unlike TableSize, it needs
// a non-null table.
unsigned TableFileSize(const FileRow* table, uint16_t fid) {
  for (size_t i = 0; table[i].Info.FDB != 0xFF; ++i)
    if (Fid(table[i].Info) == fid) return TokenRecords::FileSize(table[i].Info);
  return 0;
}

// An 8-byte PIN gives a 10-byte record, or 11 when the record also carries the PIN length.
size_t PinRecordLength(const Layout& layout, const DataObjectType& pin) {
  return pin.Length + (layout.LongPinRecord ? 3 : 2);
}

// The record is 0x81, the limit byte, then the optional length byte, then the PIN. For example, an
// 8-byte PIN with a copy limit of 16 copies all 8 bytes.
void FillPinRecord(const Layout& layout, uint8_t limit, const DataObjectType& pin, SecureBuffer& record) {
  const size_t copied = std::min<size_t>(pin.Length, layout.PinCopyLimit);
  size_t n = 0;
  record[n++] = 0x81;
  record[n++] = limit;
  if (layout.LongPinRecord) record[n++] = static_cast<unsigned char>(pin.Length);
  if (copied) std::memcpy(record.data() + n, pin.Value, copied);
}

}  // namespace TokenProfile
