// Flags file records (EF 4129, or EF 0029 in the MF) and the slot cache file.
#include "TokenFlags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Debug.h"
#include "Paths.h"
#include "Reader.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "TokenState.h"

// The flag is shared by every object in the process. It is set by WriteSlotCacheRecords and
// cleared at the start of CreateSlotCacheRecords. While it is false, ReadSlotCacheRecords refuses,
// so the card is read instead.
bool IsWriteCacheOK = false;

namespace {

constexpr size_t kRecord = SlotCache::kRecordSize;
using flagsrecord::kObjectCounter;
using flagsrecord::kPinCounter;
using flagsrecord::kSerial;
using flagsrecord::kTokenInfoCounter;

// Record 1 as the flags file's creation left it: every initialisation writes
// at least the card serial into it, so an initialisation cut before that
// left this, and it names no card.
bool IsUnwritten(const unsigned char* record) {
  // The record is checked in all kRecord bytes; a single non-zero byte means it was written.
  for (size_t i = 0; i < kRecord; ++i)
    if (record[i] != 0) return false;
  return true;
}

// A file descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Ownership passes to the caller, so Write can close the descriptor itself and check the result.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes are repeated until every byte is out, and a short write continues from where it stopped.
// An interruption is retried, while an error or a zero-byte write returns false.
bool WriteAll(int fd, const unsigned char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ValidSerial(const std::string& serial) {
  // The serial goes into the cache file path. Allowing only 1 to 16 hex digits keeps slashes, dots
  // and empty names out of it.
  if (serial.empty() || serial.size() > 16) return false;
  for (char c : serial)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool EnsureCacheDir() {
  const std::string dir = Paths::SlotCacheDir();
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // The parents are created with default modes and the cache directory itself with mode 0700.
  // EEXIST is accepted in case another process created it first.
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Record 1 counters: 255 wraps to 1.
void BumpTokenCounter(uint8_t& counter) { counter = counter < 255 ? counter + 1 : 1; }
// Record 2 counter: 254 wraps to 1, FF (rebuild mark) becomes 00.
void BumpObjectCounter(uint8_t& counter) { counter = counter == 254 ? 1 : static_cast<uint8_t>(counter + 1); }

// While the flags file is looked for, the reader may repair the card's
// selection but presents no cached PIN: what an initialisation cut short left
// may hold the PIN file of a new token, and nothing has told yet whether the
// card still holds the token the PIN was verified on.
class NoPinRecovery {
 public:
  // The saved PIN state is cleared for the object's lifetime and restored by the destructor on
  // every exit, including returns from the select.
  explicit NoPinRecovery(CTokenInfo& token)
      : token_(token), verified_(token.PinVerified), autoLogin_(token.TokenAutoLoginOK) {
    token_.PinVerified = 0;
    token_.TokenAutoLoginOK = 0;
  }
  ~NoPinRecovery() {
    token_.PinVerified = verified_;
    token_.TokenAutoLoginOK = autoLogin_;
  }
  NoPinRecovery(const NoPinRecovery&) = delete;
  NoPinRecovery& operator=(const NoPinRecovery&) = delete;

 private:
  CTokenInfo& token_;
  uint8_t verified_;
  uint8_t autoLogin_;
};

}  // namespace

namespace FlagsCounters {

ChangeCounters Of(const uint8_t* records) {
  // The records arrive as one buffer, record 1 then record 2, so the object counter lies at
  // kRecord + kObjectCounter.
  return {records[kTokenInfoCounter], records[kPinCounter], records[kRecord + kObjectCounter]};
}

ChangeCounters MovedOn(const ChangeCounters& counters) {
  // Each counter is moved on once from a copy, for example TokenInfo 255 becomes 1 and Objects 254
  // becomes 1; the input stays unchanged.
  ChangeCounters moved = counters;
  BumpTokenCounter(moved.TokenInfo);
  BumpTokenCounter(moved.Pin);
  BumpObjectCounter(moved.Objects);
  return moved;
}

}  // namespace FlagsCounters

namespace SlotCache {

bool Write(const std::string& serial, const unsigned char* records) {
  if (!records || !ValidSerial(serial) || !EnsureCacheDir()) return false;
  const std::string path = Paths::SlotCacheFile(serial);
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // sizeof(suffix) includes the terminating NUL, so temp.data() is a valid C string that mkstemp
  // can fill in.
  temp.insert(temp.end(), suffix, suffix + sizeof(suffix));
  Fd fd(::mkstemp(temp.data()));  // 0600, never follows a link
  if (fd.get() < 0) return false;
  const bool written = WriteAll(fd.get(), records, kFileSize);
  const bool closed = ::close(fd.release()) == 0;
  // The temporary file sits in the same directory and is renamed over the cache in one step, so
  // readers see the old file or the whole new one. A failed write, close or rename removes the
  // temporary file.
  if (!written || !closed || std::rename(temp.data(), path.c_str()) != 0) {
    ::unlink(temp.data());
    return false;
  }
  return true;
}

bool Read(const std::string& serial, unsigned char* records) {
  if (!records || !ValidSerial(serial)) return false;
  const std::string path = Paths::SlotCacheFile(serial);
  // O_NOFOLLOW refuses a symbolic link at the cache path, and the fstat check below also refuses
  // anything that is not a regular file of exactly kFileSize bytes.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kFileSize))
    return false;
  size_t done = 0;
  while (done < kFileSize) {
    const ssize_t n = ::read(fd.get(), records + done, kFileSize - done);
    if (n < 0 && errno == EINTR) continue;
    // An early end of file counts as failure, so a partial cache is never returned as read.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Stamp StampOf(const std::string& serial) {
  struct stat st {};
  // Describes the cache file itself by device, inode, change time and size, using lstat so that a
  // link is not followed. An invalid serial or a missing file gives an empty Stamp.
  if (!ValidSerial(serial) || ::lstat(Paths::SlotCacheFile(serial).c_str(), &st) != 0) return {};
  // The change time is folded into nanoseconds; for example 5 s and 7 ns gives 5000000007.
  return {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, static_cast<int64_t>(st.st_size)};
}

}  // namespace SlotCache

bool Tavu5Class::SelectFlagsFile() {
  static const unsigned char kFlags4129[2] = {0x41, 0x29};
  static const unsigned char kFlags0029[2] = {0x00, 0x29};
  // 0029 is tried only when 4129 cannot be selected.
  return SelectFile(kFlags4129) || SelectFile(kFlags0029);
}

void Tavu5Class::WriteSlotCacheRecords(const unsigned char* records) {
  // At most 16 characters are taken, so a SerialNumber without a terminating NUL is still bounded.
  // With no token the serial is empty, so the write fails and the flag is cleared.
  const std::string serial = pTokenInfo ? std::string(pTokenInfo->SerialNumber, strnlen(pTokenInfo->SerialNumber, 16))
                                        : std::string();
  const std::string path = Paths::SlotCacheFile(serial);
  IsWriteCacheOK = SlotCache::Write(serial, records);
  if (IsWriteCacheOK) {
    Log().LOG("Write Cache File - ", path.c_str());
    Log().LOGArrayHex("Write Slot Cache ", records, SlotCache::kFileSize);
  } else {
    Log().LOG("WriteSlotCacheRecords() - Error creating cache file", path.c_str());
  }
}

bool Tavu5Class::ReadSlotCacheRecords(unsigned char* records) {
  // Only a cache written successfully since the last CreateSlotCacheRecords is trusted; otherwise
  // the caller falls back to the card.
  if (!IsWriteCacheOK || !pTokenInfo || !records) {
    Log().LOG("ReadSlotCacheRecords() - Cache file not created/updated");
    return false;
  }
  const std::string serial(pTokenInfo->SerialNumber, strnlen(pTokenInfo->SerialNumber, 16));
  const std::string path = Paths::SlotCacheFile(serial);
  if (!SlotCache::Read(serial, records)) {
    Log().LOG("ReadSlotCacheRecords() - Error reading cache file", path.c_str());
    return false;
  }
  Log().LOG("Read Cache File - ", path.c_str());
  Log().LOGArrayHex("Read Slot Cache ", records, SlotCache::kFileSize);
  return true;
}

// Reads both flags records from the card, derives the serial, and writes the slot cache. noFlags
// is set when the select fails with 6A82 or 6986 on a completed transmission, or when record 1 is
// all zeros. Every failure after a successful select reselects 4100.
bool Tavu5Class::CreateSlotCacheRecords(bool* noFlags) {
  if (noFlags) *noFlags = false;
  if (!pTokenInfo) return false;
  Log().LOG("CreateSlotCacheRecords() - Enter: SlotIndex = ", static_cast<unsigned long>(pTokenInfo->SlotIndex));
  IsWriteCacheOK = false;
  bool selected;
  {
    NoPinRecovery noPin(*pTokenInfo);
    if (pReader) pReader->LastSW = 0;  // a failed transmission leaves the previous command's SW
    selected = SelectFlagsFile();
  }
  if (!selected) {
    if (noFlags && pReader && pReader->LastResult == 0 && (pReader->LastSW == 0x6A82 || pReader->LastSW == 0x6986))
      *noFlags = true;
    // A slot with no flags file loses its serial, so no cache file can be named after it.
    std::memset(pTokenInfo->SerialNumber, 0, sizeof(pTokenInfo->SerialNumber));
    Log().LOG("pTokenInfo->TokenInfo.serialNumber has been reset to : ", pTokenInfo->SerialNumber);
    Log().LOG("CreateSlotCacheRecords() - Exit: ERROR (Cannot Select 0029/4129)");
    return false;
  }
  unsigned char records[SlotCache::kFileSize] = {};
  // The two records are read into one buffer back to back, the layout the cache file and
  // FlagsCounters::Of use.
  if (!ReadRecord(1, kRecord, records) || !ReadRecord(2, kRecord, records + kRecord)) {
    ReselectFile4100(false);
    Log().LOG("CreateSlotCacheRecords() - Exit: ERROR (Cannot ReadRecord)");
    return false;
  }
  if (IsUnwritten(records)) {
    // No serial to name a cache file by: the slot knows no token facts.
    if (noFlags) *noFlags = true;
    std::memset(pTokenInfo->SerialNumber, 0, sizeof(pTokenInfo->SerialNumber));
    ReselectFile4100(false);
    Log().LOG("CreateSlotCacheRecords() - Exit: ERROR (Cannot ReadRecord)");
    return false;
  }
  std::memcpy(pTokenInfo->TokenInfoFlags, records, kRecord);
  std::memcpy(pTokenInfo->ObjectRecordFlags, records + kRecord, kRecord);
  const unsigned char* serial = pTokenInfo->TokenInfoFlags + kSerial;
  // Six serial bytes become twelve uppercase hex digits; for example 01 A2 00 00 00 0F gives
  // "01A20000000F".
  std::snprintf(pTokenInfo->SerialNumber, sizeof(pTokenInfo->SerialNumber), "%02X%02X%02X%02X%02X%02X", serial[0],
                serial[1], serial[2], serial[3], serial[4], serial[5]);
  Log().LOG("pTokenInfo->TokenInfo.serialNumber", pTokenInfo->SerialNumber);
  WriteSlotCacheRecords(records);
  unsigned char readBack[SlotCache::kFileSize] = {};
  // The read-back only logs the cache contents; its result does not change the return.
  ReadSlotCacheRecords(readBack);
  ReselectFile4100(false);
  Log().LOG("CreateSlotCacheRecords() - Exit: OK - SlotIndex = ", static_cast<unsigned long>(pTokenInfo->SlotIndex));
  return true;
}

int Tavu5Class::GetTokenInfoFlags() {
  if (!pTokenInfo) return 0;
  unsigned char cache[SlotCache::kFileSize];
  // A cache read takes record 1 from the whole cached file. Otherwise record 1 is read from the
  // card, and an all-zero record counts as failure.
  if (ReadSlotCacheRecords(cache)) {
    std::memcpy(pTokenInfo->TokenInfoFlags, cache, kRecord);
    Log().LOGArrayHex("_TokenInfo->TokenInfoFlags", pTokenInfo->TokenInfoFlags, kRecord);
    return 1;
  }
  if (!SelectFlagsFile()) {
    Log().LOG("GetTokenInfoFlags() - Exit: ERROR (Cannot Select 0029/4129)");
    return 0;
  }
  const int read = ReadRecord(1, kRecord, pTokenInfo->TokenInfoFlags) && !IsUnwritten(pTokenInfo->TokenInfoFlags);
  ReselectFile4100(false);
  Log().LOG(read ? "GetTokenInfoFlags() - Exit: OK" : "GetTokenInfoFlags() - Exit: ERROR (Cannot ReadRecord)");
  return read ? 1 : 0;
}

bool Tavu5Class::GetObjectRecordFlags() {
  if (!pTokenInfo) return false;
  Log().LOG("GetObjectRecordFlags() - Enter");
  unsigned char cache[SlotCache::kFileSize];
  if (ReadSlotCacheRecords(cache)) {
    std::memcpy(pTokenInfo->ObjectRecordFlags, cache + kRecord, kRecord);
    Log().LOGArrayHex("_TokenInfo->ObjectRecordFlags", pTokenInfo->ObjectRecordFlags, kRecord);
    pTokenInfo->IsObjectRecordFlagsValid = 1;
    return true;
  }
  // The object flags are marked invalid and their counter zeroed first, so a failed read leaves no
  // stale counter that looks current.
  pTokenInfo->IsObjectRecordFlagsValid = 0;
  pTokenInfo->ObjectRecordFlags[kObjectCounter] = 0;
  if (!SelectFlagsFile()) {
    Log().LOG("GetObjectRecordFlags() - Exit: ERROR (Cannot Select 0029/4129)");
    return false;
  }
  if (!ReadRecord(2, kRecord, pTokenInfo->ObjectRecordFlags)) {
    ReselectFile4100(false);
    Log().LOG("GetObjectRecordFlags() - Exit: ERROR (Cannot ReadRecord)");
    return false;
  }
  pTokenInfo->IsObjectRecordFlagsValid = 1;
  ReselectFile4100(false);
  Log().LOG("GetObjectRecordFlags() - Exit: OK");
  return true;
}

bool Tavu5Class::UpdateTokenInfoFlags(int mode, const unsigned char* memory) {
  if (!pTokenInfo) return false;
  Log().LOG("UpdateTokenInfoFlags() - Enter");
  if (!SelectFlagsFile()) return false;
  uint8_t* record = pTokenInfo->TokenInfoFlags;
  // Record 1 is read fresh from the card, so each counter moves on from the card's value, not from
  // an older copy in memory.
  if (!ReadRecord(1, kRecord, record)) {
    ReselectFile4100(false);
    Log().LOG("UpdateTokenInfoFlags() - Exit: ERROR (Cannot ReadRecord)");
    return false;
  }
  // Mode 1 moves the token info counter and mode 2 the PIN counter. Mode 3 copies 8 bytes into
  // record bytes 4 to 11 when memory is given, then moves the token info counter. Any other mode
  // writes nothing but still refreshes the cache.
  const bool writes = mode >= 1 && mode <= 3;
  if (mode == 1) BumpTokenCounter(record[kTokenInfoCounter]);
  if (mode == 2) BumpTokenCounter(record[kPinCounter]);
  if (mode == 3) {
    if (memory) std::memcpy(record + 4, memory, 8);
    BumpTokenCounter(record[kTokenInfoCounter]);
  }
  if (writes && WriteRecord(1, kRecord, record) != 1) {
    ReselectFile4100(false);
    Log().LOG("UpdateTokenInfoFlags() - Exit: ERROR (Cannot WriteRecord)");
    return false;
  }
  // The other half of the cache comes from the cache itself; without a
  // readable cache nothing is written (the card stays the reference).
  unsigned char cache[SlotCache::kFileSize];
  // Only the record 1 half of the cache is replaced; the record 2 half keeps what the cache held.
  if (ReadSlotCacheRecords(cache)) {
    std::memcpy(cache, record, kRecord);
    WriteSlotCacheRecords(cache);
  }
  ReselectFile4100(false);
  Log().LOG("UpdateTokenInfoFlags() - Exit: OK");
  return true;
}

int Tavu5Class::UpdateObjectRecordFlags(unsigned int bitmapOffset, unsigned int record, bool set) {
  return UpdateObjectRecordFlags({RecordBit{bitmapOffset, record}}, set);
}

// Sets or clears bits in the record 2 bitmaps and writes the record back with its counter moved on
// once per call, however many bits change. The process's copy of record 2 and the cache follow the
// card only after a successful write.
int Tavu5Class::UpdateObjectRecordFlags(std::initializer_list<RecordBit> records, bool set) {
  if (!pTokenInfo || records.size() == 0) return 0;
  Log().LOG("UpdateObjectRecordFlags() - Enter");
  // Only the five bitmaps exist, and a record number must fit its bitmap.
  for (const RecordBit& bit : records) {
    // Bitmaps start at offsets 0, 2, 4, 6 and 8. The one at 8 is 3 bytes (24 bits) and the rest
    // are 2 bytes (16 bits). For example offset 8 with record 20 passes, while offset 4 with
    // record 16 is refused. Every entry is checked before the card is touched, so one bad entry
    // writes nothing.
    const unsigned width = bit.bitmapOffset == 8 ? 3 : 2;
    if (bit.bitmapOffset > 8 || bit.bitmapOffset % 2 != 0 || bit.record >= width * 8) {
      Log().LOG("UpdateObjectRecordFlags() - Exit: ERROR (Bad Bitmap Position)");
      return 0;
    }
  }
  if (!SelectFlagsFile()) {
    Log().LOG("UpdateObjectRecordFlags() - Exit: ERROR (Cannot Select 0029/4129)");
    return 0;
  }
  unsigned char flags[kRecord] = {};
  if (!ReadRecord(2, kRecord, flags)) {
    ReselectFile4100(false);
    Log().LOG("UpdateObjectRecordFlags() - Exit: ERROR (Cannot ReadRecord)");
    return 0;
  }
  for (const RecordBit& bit : records) {
    const unsigned width = bit.bitmapOffset == 8 ? 3 : 2;
    uint32_t bitmap = 0;
    // The bytes are joined low byte first: flags[offset] supplies bits 0 to 7.
    for (unsigned i = 0; i < width; ++i) bitmap |= static_cast<uint32_t>(flags[bit.bitmapOffset + i]) << (8 * i);
    if (set) {
      // Bit 0 is set along with any record bit; for example setting record 3 in an empty bitmap
      // gives 0x09.
      bitmap |= (1u << bit.record) | 1u;
    } else {
      bitmap &= ~(1u << bit.record);
      // When clearing leaves only bit 0, the bitmap becomes 0. For example 0x09 with record 3
      // cleared gives 0x01, then 0.
      if (bitmap == 1u) bitmap = 0;
    }
    for (unsigned i = 0; i < width; ++i) flags[bit.bitmapOffset + i] = static_cast<uint8_t>(bitmap >> (8 * i));
  }
  // found keeps the card's counter from before the bump, and Wrote receives it together with the
  // new value.
  const uint8_t found = flags[kObjectCounter];
  uint8_t counter = found;
  BumpObjectCounter(counter);
  flags[kObjectCounter] = counter;
  if (WriteRecord(2, kRecord, flags) != 1) {
    // A failed write is reported to OwnObjects, and the memory copy and cache keep their previous
    // contents.
    pTokenInfo->OwnObjects.Lost();
    ReselectFile4100(false);
    Log().LOG("UpdateObjectRecordFlags() - Exit: ERROR (Cannot WriteRecord)");
    return 0;
  }
  pTokenInfo->OwnObjects.Wrote(pTokenInfo->TokenInfoFlags + kSerial, found, counter);
  // What this process knows the card holds now is what it wrote.
  std::memcpy(pTokenInfo->ObjectRecordFlags, flags, kRecord);
  unsigned char cache[SlotCache::kFileSize];
  if (ReadSlotCacheRecords(cache)) {
    // Only the record 2 half of the cache is replaced, and only when the cache could be read.
    std::memcpy(cache + kRecord, flags, kRecord);
    WriteSlotCacheRecords(cache);
  }
  ReselectFile4100(false);
  Log().LOG("UpdateObjectRecordFlags() - Exit: OK");
  return 1;
}
