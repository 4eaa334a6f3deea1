// Token profile operations shared by the three profiles: whether a card is an
// initialised token, its memory figures, the flags file, model names and key
// sizes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Debug.h"
#include "Reader.h"
#include "Tavu5.h"
#include "Tavu5Token/KeyFiles.h"
#include "Tavu5Token/Layout.h"
#include "Tavu5Token.h"
#include "TokenFlags.h"
#include "TokenState.h"

using TokenRecords::FileSize;

namespace {

// The flags file is looked up under 4129 first and 0029 second: the readers below try them in that
// order, and CreateFile0029 makes 0029 only when 4129 is absent.
constexpr unsigned char kMF[2] = {0x3F, 0x00};
constexpr unsigned char kFlags4129[2] = {0x41, 0x29};
constexpr unsigned char kFlags0029[2] = {0x00, 0x29};
// CreateFile0029 deletes this file from the MF before creating 0029.
constexpr unsigned char kOld5100[2] = {0x51, 0x00};
constexpr unsigned char kSymmetricKeys[2] = {0x41, 0x02};
// Both flags records are this long. The memory figures sit at offsets 4 to 11 as four
// little-endian 16-bit words: total public, free public, total private, free private.
constexpr size_t kFlagsRecord = 20;
// Life-cycle states of a file not activated yet.
constexpr uint8_t kLcsiCreation = 0x01;
constexpr uint8_t kLcsiInitialisation = 0x03;

// Per key pair, whether or not a key is stored in it.
constexpr uint64_t kPublicPerPair32 = 269;
constexpr uint64_t kPrivatePerPair32 = 645;
// GetTokenSizes uses the 64-bit figures only when CardVersion is kVersion64K, so a 32 KB image on
// a 64 KB chip is counted with the 32-bit ones.
constexpr uint64_t kPublicPerPair64 = 640;
constexpr uint64_t kPrivatePerPair64 = 1408;

// A probe whose failure is an answer: the reader must not try to repair the
// card state (reselect, PIN recovery) and resend.
class ProbeScope {
 public:
  // Clears the card's token info for the scope's lifetime and restores the saved pointer on
  // destruction, so every return out of a probe puts it back. Copying is deleted so that only one
  // scope restores a given pointer.
  explicit ProbeScope(Tavu5Class* card) : card_(card), saved_(card ? card->pTokenInfo : nullptr) {
    if (card_) card_->pTokenInfo = nullptr;
  }
  ~ProbeScope() {
    if (card_) card_->pTokenInfo = saved_;
  }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

 private:
  Tavu5Class* card_;
  CTokenInfo* saved_;
};

// Keeps only the low 16 bits, least significant first: 70000 (0x11170) is stored as 70 11, so a
// figure above 65535 reads back reduced modulo 65536.
void PutLe16(unsigned char* out, uint64_t value) {
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

uint16_t Le16(const unsigned char* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

// Free bytes of a data file; a directory that lists more than the file holds
// leaves nothing free rather than a wrapped-around figure.
uint64_t Remaining(uint64_t size, uint64_t used) { return used > size ? 0 : size - used; }

using flagsrecord::kObjectCounter;
using flagsrecord::kPinCounter;
using flagsrecord::kTokenInfoCounter;

// The change counters of the token being made: ReplaceToken's, else the
// first ones.
ChangeCounters NewTokenCounters(const Tavu5Class* card) {
  // With no token info, including inside a ProbeScope, which clears it, the first counters are
  // used.
  const CTokenInfo* token = card ? card->pTokenInfo : nullptr;
  return token && token->NewTokenCounters ? *token->NewTokenCounters : FlagsCounters::kFirst;
}

// The serial the slot's last facade got from the card (GET CARD INFO), as
// its 6 bytes; false when it got none.
bool KnownSerial(const Tavu5Class* card, unsigned char* serial) {
  const CTokenInfo* token = card ? card->pTokenInfo : nullptr;
  // Only a serial of exactly 12 characters is accepted, read as six two-digit hex pairs:
  // 0A1B2C3D4E5F gives 0A 1B 2C 3D 4E 5F. A pair that fails to parse returns false after the
  // earlier bytes have already been written.
  if (!token || strnlen(token->CardSerial, sizeof(token->CardSerial)) != 12) return false;
  for (int i = 0; i < 6; ++i) {
    unsigned int byte = 0;
    if (std::sscanf(token->CardSerial + 2 * i, "%2X", &byte) != 1) return false;
    serial[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

// Counts the key files of pairs 1, 2, ... of one kind (public or private
// file base) up to the first missing one.
uint64_t CountKeyFiles(Tavu5Class* card, uint8_t fileBase) {
  uint64_t count = 0;
  // The bound keeps fileBase + k a one-byte file id: with base F0 at most 15 files are tried. Each
  // successful select leaves a key file current, so callers select again before reading.
  for (unsigned k = 1; fileBase + k <= 0xFF; ++k) {
    const unsigned char fid[2] = {TokenProfile::kKeyFileDf, static_cast<unsigned char>(fileBase + k)};
    if (!card->SelectFile(fid)) break;
    ++count;
  }
  return count;
}

}  // namespace

DebugClass& Tavu5TokenBaseClass::Log() const { return TokenRecords::LogOf(Card); }

bool Tavu5TokenBaseClass::IsKelvane(const char* readerName) {
  if (!readerName) return false;
  static const char kWord[] = "kelvane";
  const size_t wordLength = sizeof(kWord) - 1;
  // A case-insensitive search for the word anywhere in the first 64 characters of the name: "USB
  // KELVANE 2" matches, "Kelvan" does not.
  const size_t length = strnlen(readerName, 64);
  for (size_t i = 0; i + wordLength <= length; ++i) {
    size_t j = 0;
    while (j < wordLength && std::tolower(static_cast<unsigned char>(readerName[i + j])) == kWord[j]) ++j;
    if (j == wordLength) return true;
  }
  return false;
}

const char* Tavu5Token_32_Class::GetTokenName(const char* readerName) {
  // Names are space-padded to 16 characters, the fixed width of a PKCS#11 model field. A 32 KB
  // image on a 64 KB chip gets the name without the size suffix.
  const bool onBigChip = Card && Card->CardVersion == TavuBaseClass::kVersion32KOn64K;
  if (IsKelvane(readerName)) return onBigChip ? "KVT             " : "KVT32           ";
  return onBigChip ? "TAVU5           " : "TAVU5-32        ";
}

const char* Tavu5Token_64_Class::GetTokenName(const char* readerName) {
  return IsKelvane(readerName) ? "KVT64           " : "TAVU5-64        ";
}

// Modulus lengths in bytes: 64, 128 and 256 are 512-, 1024- and 2048-bit keys. The 64 KB profile
// also takes 512 (4096 bits).
bool Tavu5Token_32_Class::IsPukSizeValid(unsigned long modulusBytes) {
  return modulusBytes == 64 || modulusBytes == 128 || modulusBytes == 256;
}

bool Tavu5Token_64_Class::IsPukSizeValid(unsigned long modulusBytes) {
  return modulusBytes == 64 || modulusBytes == 128 || modulusBytes == 256 || modulusBytes == 512;
}

int Tavu5TokenBaseClass::IsTokenInitialized() {
  DebugClass& log = Log();
  log.LOG("Tavu5TokenClass::IsTokenInitialized() - Enter");
  if (!Card) return 0;
  static const unsigned char kFiles[3][2] = {{0x41, 0x01}, {0x41, 0x02}, {0x41, 0x03}};
  auto notInitialized = [&](const unsigned char* fid) {
    log.LOGArrayHex("Tavu5TokenClass::IsTokenInitialized: Failed to select the file ", fid, 2);
    log.LOG("Tavu5TokenClass::IsTokenInitialized: Token is not initialized.");
    log.LOG("Tavu5TokenClass::IsTokenInitialized() - Exit. 32K");
    return 0;
  };
  {
    // The probe runs with token info cleared so failed selects come back as answers. The scope
    // ends before CreateFile0029, which reads the slot index from that info.
    ProbeScope probe(Card);
    Tavu5Class::FileInfoType scratch;
    // The retries are for failures that say nothing about the file (a lost
    // transmission, a busy card). A card that answers "file not found"
    // (6A82), or "no MF" (6986: a blank card), has answered: asking again
    // would only cost another hundred commands.
    enum class Selected { Yes, Absent, Unknown };
    auto select = [&](int i) {
      ReaderClass* reader = Card->pReader;
      if (reader) reader->LastSW = 0;  // a failed transmission leaves the previous command's SW
      if (Card->SelectFile(kFiles[i], &scratch)) {
        // Still in the creation or initialisation state: the initialisation
        // that made the file was cut before activating it, and before it had
        // written the PINs.
        const bool activated = scratch.LCSI != kLcsiCreation && scratch.LCSI != kLcsiInitialisation;
        return activated ? Selected::Yes : Selected::Absent;
      }
      const bool answered =
          reader && reader->LastResult == 0 && (reader->LastSW == 0x6A82 || reader->LastSW == 0x6986);
      return answered ? Selected::Absent : Selected::Unknown;
    };
    std::vector<int> failed;
    // There are three passes: each file once, then the Unknown ones once more, then each file
    // still unknown up to 101 more times. Any Absent returns 0 at once, and so does a file still
    // Unknown after its last attempt, so a silent card costs at most 103 selects per file.
    for (int i = 0; i < 3; ++i) {
      const Selected s = select(i);
      if (s == Selected::Absent) return notInitialized(kFiles[i]);
      if (s == Selected::Unknown) failed.push_back(i);
    }
    std::vector<int> failedAgain;
    for (int i : failed) {
      const Selected s = select(i);
      if (s == Selected::Absent) return notInitialized(kFiles[i]);
      if (s == Selected::Unknown) failedAgain.push_back(i);
    }
    for (int i : failedAgain) {
      Selected s = Selected::Unknown;
      for (int attempt = 0; attempt < 101 && s == Selected::Unknown; ++attempt) s = select(i);
      if (s != Selected::Yes) return notInitialized(kFiles[i]);
    }
  }
  // What an initialisation cut short left is no token, even when its PIN and
  // key files are there and activated already.
  if (!IsInitialisationFinished()) {
    log.LOG("Tavu5TokenClass::IsTokenInitialized: Token is not initialized.");
    log.LOG("Tavu5TokenClass::IsTokenInitialized() - Exit. 32K");
    return 0;
  }
  // Only a token found initialised gets the flags file patched in. CreateFile0029 changes nothing
  // when 4129 or 0029 already exists.
  CreateFile0029();
  log.LOG("Tavu5TokenClass::IsTokenInitialized: Token is initialized.");
  return 1;
}

bool Tavu5TokenBaseClass::IsInitialisationFinished() {
  if (!Card) return false;
  ProbeScope probe(Card);
  ReaderClass* reader = Card->pReader;
  if (reader) reader->LastSW = 0;  // a failed transmission leaves the previous command's SW
  Tavu5Class::FileInfoType soPinFile;
  // An SO PIN file that is cleanly not found (6A82 on a successful transmission) counts as
  // finished. Any other select failure counts as not finished, and a file that is found counts
  // only once activated.
  const bool selected = Card->SelectFile(TokenProfile::kSoPinFile, &soPinFile) != 0;
  const bool absent = !selected && reader && reader->LastResult == 0 && reader->LastSW == 0x6A82;
  // The token directory is reselected whatever the result, so the caller continues there rather
  // than in the SO PIN file.
  Card->SelectFile(TokenProfile::kDF);
  if (!selected) return absent;
  if (soPinFile.LCSI != kLcsiCreation && soPinFile.LCSI != kLcsiInitialisation) return true;
  Log().LOGArrayHex("Tavu5TokenClass::IsInitialisationFinished: File not activated ", TokenProfile::kSoPinFile, 2);
  return false;
}

uint32_t Tavu5TokenBaseClass::GetTotalCertificateSize(const unsigned char* directoryFid,
                                                      const unsigned char* dataFid) {
  DebugClass& log = Log();
  log.LOG("Tavu5TokenClass::GetTotalCertificateSize()");
  if (!Card || !dataFid) {
    log.LOG("Tavu5TokenClass::GetTotalCertificateSize() - Exit");
    return 0;
  }
  // Only recorded objects take room.
  const RecordedObjects recorded(Card);
  Tavu5Class::FileInfoType fci;
  if (!Card->SelectFile(directoryFid, &fci)) {
    log.LOG("Tavu5TokenClass::GetTotalCertificateSize() - Exit");
    return 0;
  }
  uint32_t total = 0;
  TokenCertificateClass record(Card);
  // Walks records 1 to KeyPairCount, capped at 255. KeyPairCount is whatever GetTokenSizes last
  // set, so the public and private calls walk different counts. A record counts only when it is
  // recorded and its data file id equals dataFid.
  for (uint64_t r = 1; r <= KeyPairCount && r <= 255; ++r) {
    // DataFID is cleared first so a stale id from the previous record never matches.
    record.DataFID[0] = record.DataFID[1] = 0;
    log.LOG("TOTAL = ", static_cast<unsigned long>(total));
    if (recorded.Marked(directoryFid, static_cast<unsigned>(r)) &&
        record.LoadFromCard(nullptr, static_cast<int>(r), fci.SizeOrRecords[0], nullptr) > 0 &&
        record.DataFID[0] == dataFid[0] && record.DataFID[1] == dataFid[1]) {
      total += record.Length();
      log.LOG("TOTAL = ", static_cast<unsigned long>(total));
    }
  }
  log.LOG("Tavu5TokenClass::GetTotalCertificateSize() - Exit");
  return total;
}

int Tavu5TokenBaseClass::GetTokenSizes(unsigned long) {
  DebugClass& log = Log();
  log.LOG("Tavu5TokenClass::GetTokenSizes() - Enter");
  // A failure part way leaves the figures counted up to that point. The 0 return tells callers in
  // this file not to use them.
  FreePublicMemory = FreePrivateMemory = TotalPublicMemory = TotalPrivateMemory = 0;
  if (!Card) return 0;
  auto fail = [&] {
    log.LOG("Tavu5TokenClass::GetTokenSizes() - Exit");
    return 0;
  };
  const bool big = Card->CardVersion == TavuBaseClass::kVersion64K;
  Tavu5Class::FileInfoType fci;

  if (!Card->SelectFile(TokenRecords::kCertificateData, &fci)) return fail();
  CertificateFileSize = FileSize(fci);
  log.LOG("Tavu5TokenClass::GetTokenSizes: Looking for Public Key Files..");
  // The public key files are counted here, then capped below by the record count of the public key
  // directory.
  KeyPairCount = CountKeyFiles(Card, TokenProfile::kPublicKeyFileBase);
  if (!Card->SelectFile(TokenRecords::kPublicData, &fci)) return fail();
  DataFileSize = FileSize(fci);

  // Walks a key directory: every record counts towards the total (when asked),
  // those that hold no recorded object towards the free figure.
  auto walk = [&](const unsigned char* fid, uint64_t* total, uint64_t* free) -> bool {
    const RecordedObjects recorded(Card);
    if (!Card->SelectFile(fid, &fci)) return false;
    const uint8_t length = fci.SizeOrRecords[0];
    const uint8_t count = fci.SizeOrRecords[1];
    // At least one byte, so data() is usable when the records have length zero.
    std::vector<unsigned char> record(std::max<size_t>(length, 1));
    for (unsigned r = 1; r <= count; ++r) {
      if (total) *total += length;
      // A record that cannot be read still counts towards the total but not as free.
      if (Card->ReadRecord(static_cast<uint8_t>(r), length, record.data()) && !recorded.Holds(fid, r, record.data()))
        *free += length;
    }
    return true;
  };

  if (!walk(TokenRecords::kPuKDF, &TotalPublicMemory, &FreePublicMemory)) return fail();
  // For example, 4 public key files but a directory of 3 records leaves KeyPairCount at 3.
  KeyPairCount = std::min<uint64_t>(KeyPairCount, fci.SizeOrRecords[1]);
  if (!Card->SelectFile(TokenRecords::kCDF, &fci)) return fail();
  FreePublicMemory += uint64_t{fci.SizeOrRecords[0]} * fci.SizeOrRecords[1];
  TotalPublicMemory += uint64_t{fci.SizeOrRecords[0]} * fci.SizeOrRecords[1];
  FreePublicMemory +=
      Remaining(CertificateFileSize, GetTotalCertificateSize(TokenRecords::kCDF, TokenRecords::kCertificateData));
  FreePublicMemory += Remaining(DataFileSize, GetTotalCertificateSize(TokenRecords::kDODF, TokenRecords::kPublicData));
  // On a 32 KB card with 3 pairs this adds 807 (3 × 269) to both total and free; on a 64 KB card
  // it adds 1920 (3 × 640).
  const uint64_t publicPairs = KeyPairCount * (big ? kPublicPerPair64 : kPublicPerPair32);
  TotalPublicMemory += CertificateFileSize + publicPairs + DataFileSize;
  FreePublicMemory += publicPairs;

  if (!Card->SelectFile(kSymmetricKeys, &fci)) return fail();
  FreePrivateMemory += uint64_t{fci.SizeOrRecords[0]} * fci.SizeOrRecords[1];
  TotalPrivateMemory += uint64_t{fci.SizeOrRecords[0]} * fci.SizeOrRecords[1];
  log.LOG("Tavu5TokenClass::GetTokenSizes: Looking for Private Key Files..");
  // Recounted from the private key files, so the private-data GetTotalCertificateSize call further
  // on walks that many DODF records.
  KeyPairCount = CountKeyFiles(Card, TokenProfile::kPrivateKeyFileBase);
  if (!Card->SelectFile(TokenRecords::kPrivateData, &fci)) return fail();
  DataFileSize = FileSize(fci);
  // The private key directory adds only to the free figure. Its size enters the total as
  // PrivateKeyRecordSize × KeyPairCount.
  if (!walk(TokenRecords::kPrKDF, nullptr, &FreePrivateMemory)) return fail();
  PrivateKeyRecordSize = fci.SizeOrRecords[0];
  KeyPairCount = std::min<uint64_t>(KeyPairCount, fci.SizeOrRecords[1]);
  if (!walk(TokenRecords::kSKDF, nullptr, &FreePrivateMemory)) return fail();
  SecretKeyRecordCount = fci.SizeOrRecords[1];
  SecretKeyRecordSize = fci.SizeOrRecords[0];
  FreePrivateMemory +=
      Remaining(DataFileSize, GetTotalCertificateSize(TokenRecords::kDODF, TokenRecords::kPrivateData));
  const uint64_t privatePairs = KeyPairCount * (big ? kPrivatePerPair64 : kPrivatePerPair32);
  // Example on a 32 KB card: 100-byte records, 2 pairs, 10 secret key records of 30 bytes and a
  // 2000-byte data file give 200 + 300 + 1290 + 2000 = 3790, on top of the symmetric key file
  // added earlier.
  TotalPrivateMemory += PrivateKeyRecordSize * KeyPairCount + SecretKeyRecordCount * SecretKeyRecordSize +
                        privatePairs + DataFileSize;
  FreePrivateMemory += privatePairs;
  log.LOG("Tavu5TokenClass::GetTokenSizes() - Exit");
  return 1;
}

// Fills record 1 of 4129 with the memory figures (zeros when measuring fails), the card serial and
// the new token's counters. Returns 0 only for a missing card or file, and 1 once WriteRecord is
// called, whatever it reports.
int Tavu5TokenBaseClass::InitializeFile4129(unsigned long slot) {
  DebugClass& log = Log();
  log.LOG("InitializeFile4129() - Enter");
  if (!Card || !Card->SelectFile(kFlags4129)) {
    log.LOG("InitializeFile4129() - Exit: ERROR (Failed to initialize File4129)");
    return 0;
  }
  unsigned char record[kFlagsRecord] = {};
  const int measured = GetTokenSizes(slot);
  // GetTokenSizes selects other files, so the flags file must be current again before writing.
  Card->SelectFile(kFlags4129);
  if (measured) {
    PutLe16(record + 4, TotalPublicMemory);
    PutLe16(record + 6, FreePublicMemory);
    PutLe16(record + 8, TotalPrivateMemory);
    PutLe16(record + 10, FreePrivateMemory);
  }
  Card->GetSerialNumber(record + flagsrecord::kSerial);
  const ChangeCounters counters = NewTokenCounters(Card);
  record[kTokenInfoCounter] = counters.TokenInfo;
  record[kPinCounter] = counters.Pin;
  Card->WriteRecord(1, kFlagsRecord, record);
  log.LOG("InitializeFile4129() - Exit: OK (File4129 initialized)");
  return 1;
}

// Writes to the currently selected file without selecting it, so the caller must have the flags
// file current. Record 2 gets only the object counter; record 1 gets the serial and counters, and
// its memory figures stay zero.
void Tavu5TokenBaseClass::StartFlagsFile() {
  if (!Card) return;
  const ChangeCounters counters = NewTokenCounters(Card);
  unsigned char objects[kFlagsRecord] = {};
  objects[kObjectCounter] = counters.Objects;
  Card->WriteRecord(2, kFlagsRecord, objects);
  unsigned char record[kFlagsRecord] = {};
  // The serial the slot already read saves a card command; the card is asked only when there is
  // none.
  if (!KnownSerial(Card, record + flagsrecord::kSerial)) Card->GetSerialNumber(record + flagsrecord::kSerial);
  record[kTokenInfoCounter] = counters.TokenInfo;
  record[kPinCounter] = counters.Pin;
  Card->WriteRecord(1, kFlagsRecord, record);
}

int Tavu5TokenBaseClass::CreateFile0029() {
  DebugClass& log = Log();
  log.LOG("CreateFile0029() - Enter");
  if (!Card) return 0;
  if (Card->SelectFile(kFlags4129)) {
    log.LOG("CreateFile0029() - Exit: OK (File4129 is Existing ... No need for Patch)");
    return 1;
  }
  if (Card->SelectFile(kFlags0029)) {
    log.LOG("CreateFile0029() - Exit: OK (File0029 Already Exist)");
    // Every exit after 4129 is found missing reselects 4100. Only the 4129 path returns without
    // doing so.
    Card->ReselectFile4100(false);
    return 1;
  }
  Card->SelectFile(kMF);
  // The delete result is not checked, so a card without 5100 carries on.
  Card->DeleteFile(kOld5100);
  log.LOG("File0029 not present - attempting to create the File for PKCS Speed Optimization...");
  Tavu5Class::FileInfoType info;
  info.FDB = 0x02;
  info.FID[0] = 0x00;
  info.FID[1] = 0x29;
  info.SizeOrRecords[0] = kFlagsRecord;
  info.SizeOrRecords[1] = 2;
  info.SFI = 0x1C;
  info.LCSI = 0x01;
  info.SACLength = 8;
  info.SAC[0] = 0x7F;
  // The create result is not checked; the select that follows decides success.
  Card->CreateFile(&info);
  if (!Card->SelectFile(kFlags0029)) {
    Card->ReselectFile4100(false);
    log.LOG("CreateFile0029() - Exit: ERROR (Failed to create File0029)");
    return 0;
  }
  unsigned char record[kFlagsRecord] = {};
  const unsigned long slot = Card->pTokenInfo ? Card->pTokenInfo->SlotIndex : 0;
  if (GetTokenSizes(slot)) {
    PutLe16(record + 4, TotalPublicMemory);
    PutLe16(record + 6, FreePublicMemory);
    PutLe16(record + 8, TotalPrivateMemory);
    PutLe16(record + 10, FreePrivateMemory);
  }
  // GetTokenSizes left another file selected, so 0029 is selected again before writing.
  Card->SelectFile(kFlags0029);
  Card->GetSerialNumber(record + flagsrecord::kSerial);
  Card->WriteRecord(1, kFlagsRecord, record);
  // Every record bit set and the counter at FF: the next object load reads
  // every record and rebuilds the bitmaps.
  unsigned char objects[kFlagsRecord] = {};
  std::memset(objects, 0xFF, 12);
  Card->WriteRecord(2, kFlagsRecord, objects);
  log.LOG("CreateFile0029() - Exit: OK (File0029 created and initialized)");
  Card->CreateSlotCacheRecords();
  Card->ReselectFile4100(false);
  return 1;
}

bool Tavu5TokenBaseClass::UpdateTokenInfoMemory() {
  if (!Card) return false;
  // The figures are stored as 8 little-endian bytes in the same order as offsets 4 to 11 of the
  // flags record.
  const unsigned long slot = Card->pTokenInfo ? Card->pTokenInfo->SlotIndex : 0;
  if (!GetTokenSizes(slot)) return false;
  unsigned char memory[8];
  PutLe16(memory, TotalPublicMemory);
  PutLe16(memory + 2, FreePublicMemory);
  PutLe16(memory + 4, TotalPrivateMemory);
  PutLe16(memory + 6, FreePrivateMemory);
  return Card->UpdateTokenInfoFlags(3, memory);
}

void Tavu5TokenBaseClass::GetTokenInfoPriPubMemory(CK_TOKEN_INFO* info) {
  DebugClass& log = Log();
  log.LOG("GetTokenInfo5100() - Enter");
  if (!Card || !info) return;
  // Either flags file gives the stored figures without measuring. Only a card with neither pays
  // for a full GetTokenSizes walk.
  if (Card->SelectFile(kFlags4129) || Card->SelectFile(kFlags0029)) {
    // An unreadable record leaves the figures as they were.
    unsigned char record[12] = {};
    // Twelve bytes cover offsets 4 to 11.
    if (Card->ReadRecord(1, sizeof(record), record)) {
      info->ulTotalPublicMemory = Le16(record + 4);
      info->ulFreePublicMemory = Le16(record + 6);
      info->ulTotalPrivateMemory = Le16(record + 8);
      info->ulFreePrivateMemory = Le16(record + 10);
    }
  } else if (GetTokenSizes(Card->pTokenInfo ? Card->pTokenInfo->SlotIndex : 0)) {
    info->ulTotalPublicMemory = TotalPublicMemory;
    info->ulFreePublicMemory = FreePublicMemory;
    info->ulTotalPrivateMemory = TotalPrivateMemory;
    info->ulFreePrivateMemory = FreePrivateMemory;
  }
  Card->ReselectFile4100(false);
  log.LOG("GetTokenInfo5100() - Exit: OK");
}
