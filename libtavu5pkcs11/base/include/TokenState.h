// Per-slot token state and the masked PIN cache, kept with the slot cache as
// this process last saw it in one record a slot (TokenSlot), from module load
// to process exit.
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

constexpr unsigned kMaxSlots = 20;

// A value accessor bound to its owner: reading the property calls the getter.
template <typename T, typename Owner>
class Property {
 public:
  using Getter = T (Owner::*)();
  using Setter = void (Owner::*)(T);
  Property() = default;
  void Bind(Owner* owner, Getter get, Setter set) {
    owner_ = owner;
    get_ = get;
    set_ = set;
  }
  operator T() const { return (owner_ && get_) ? (owner_->*get_)() : T{}; }

 private:
  Owner* owner_ = nullptr;
  Getter get_ = nullptr;
  Setter set_ = nullptr;
};

// The last PIN presented for a slot, XOR-masked with a random pad while at rest.
// It also remembers the PIN reference it was verified for, so that it is only
// ever presented again to that same reference.
class CPinCache {
 public:
  static constexpr unsigned kPadSize = 32;
  static constexpr unsigned char kNoReference = 0;
  static constexpr unsigned char kUserPinReference = 0x81;

  Property<unsigned int, CPinCache> Length;
  Property<unsigned char*, CPinCache> Value;

  CPinCache();
  CPinCache(unsigned int length, const unsigned char* pin);
  ~CPinCache();
  CPinCache(const CPinCache&) = delete;
  CPinCache& operator=(const CPinCache&) = delete;

  void CreateRandomSeed();
  // Remembers a PIN (masked). Lengths above the pad size are refused and leave
  // the cache empty. The reference is the PIN it was verified against.
  void Assign(unsigned int length, const unsigned char* pin, unsigned char reference = kUserPinReference);
  unsigned int GetLength();
  void SetLength(unsigned int length);
  // Unmasks the buffer in place; Lock masks it again.
  unsigned char* GetValue();
  void SetValue(unsigned char* bytes);
  void Lock();
  void Encrypt(unsigned char* bytes, unsigned int length) const;
  void Decrypt(unsigned char* bytes, unsigned int length) const;

  // Wipes the PIN and forgets its reference.
  void Clear();
  unsigned char Reference() const { return reference_; }
  bool IsEmpty() const { return buffer_.empty(); }
  const unsigned char* RawBuffer() const { return buffer_.data(); }

  // Unmasks the PIN for the lifetime of the object and masks it again after.
  class Unmasked {
   public:
    explicit Unmasked(CPinCache& cache) : cache_(cache), bytes_(cache.GetValue()) {}
    ~Unmasked() { cache_.Lock(); }
    Unmasked(const Unmasked&) = delete;
    Unmasked& operator=(const Unmasked&) = delete;
    const unsigned char* data() const { return bytes_; }
    unsigned int size() const { return cache_.GetLength(); }

   private:
    CPinCache& cache_;
    unsigned char* bytes_;
  };

 private:
  void Mask();
  void WipeBuffer();

  std::vector<unsigned char> buffer_;
  std::array<unsigned char, kPadSize> pad_{};
  unsigned char reference_ = kNoReference;
  bool unmasked_ = false;
};

// Where the flags records hold what every process watches: in record 1 the
// card serial, the token information and the PIN change counters; in record 2
// the object change counter.
namespace flagsrecord {
constexpr size_t kSerial = 12;
constexpr size_t kSerialBytes = 6;
constexpr size_t kTokenInfoCounter = 18;
constexpr size_t kPinCounter = 19;
constexpr size_t kObjectCounter = 11;
}  // namespace flagsrecord

// This process's own writes of a slot's token objects since it last loaded
// them, in runs: a write that finds the object change counter where this
// process's last write or load left it on the same card continues the run;
// one that finds another value or another card (another process wrote in
// between, or the card was swapped) starts the next. While the card's counter
// still shows the last write of the current run, no other process has
// written since, so every record this process wrote in that run holds what it
// wrote. A write that found another process's change does not make that
// change this process's own: until the next load has judged the objects this
// process holds against the card, no counter counts as alone.
struct OwnObjectWrites {
  static constexpr size_t kSerialBytes = flagsrecord::kSerialBytes;

  // The current run; 0 names no run.
  uint32_t run = 1;
  // Whether `counter` is the card's as this process's last write or load
  // left or found it.
  bool known = false;
  uint8_t counter = 0;
  // The card `counter` is of.
  std::array<uint8_t, kSerialBytes> serial{};
  // Since this process's last load, the card showed a change that was not
  // its own (found by one of its writes), a change this process cannot tell
  // from its own, or the card left the slot: the objects it holds are to be
  // judged against the card before any is used.
  bool unjudged = false;

  // A write on the card of this serial that found the counter `found` and
  // left `left`.
  void Wrote(const uint8_t* card, uint8_t found, uint8_t left) {
    if (!Alone(card, found)) {
      NextRun();
      // Before any load or write nothing is held that another process's
      // change could have made stale.
      if (known) unjudged = true;
    }
    Take(card, left);
  }
  // A write that may or may not have moved the counter.
  void Lost() {
    known = false;
    unjudged = true;
  }
  // The objects this process holds may no longer be on the card: judge them
  // at the next check.
  void Doubt() { unjudged = true; }
  // A load that read the objects of the card of this serial at the counter
  // (unknown when the flags could not be read, which leaves the next
  // change this process finds to be judged).
  void Loaded(bool flagsKnown, const uint8_t* card, uint8_t found) {
    NextRun();
    Take(card, found);
    known = flagsKnown;
    unjudged = !flagsKnown;
  }
  // Whether no other process wrote since this process's last write or load,
  // and the card of this serial is the one it was on.
  bool Alone(const uint8_t* card, uint8_t cardCounter) const {
    return !unjudged && known && counter == cardCounter && std::memcmp(serial.data(), card, kSerialBytes) == 0;
  }

 private:
  void NextRun() {
    if (++run == 0) run = 1;
  }
  void Take(const uint8_t* card, uint8_t value) {
    known = true;
    counter = value;
    std::memcpy(serial.data(), card, kSerialBytes);
  }
};

// The change counters of a token's flags records (flagsrecord).
struct ChangeCounters {
  uint8_t TokenInfo = 0;
  uint8_t Pin = 0;
  uint8_t Objects = 0;
  bool operator==(const ChangeCounters& o) const {
    return TokenInfo == o.TokenInfo && Pin == o.Pin && Objects == o.Objects;
  }
};

struct CTokenInfo {
  uint32_t NumberOfSlots = 0;
  uint8_t SlotIndex = 0;
  uint8_t IsObjectRecordFlagsValid = 0;
  uint8_t ReloadObjects = 1;
  uint8_t LoadedObjectCounter = 0;
  uint8_t ObjectRecordFlags[20] = {};
  uint8_t IsTokenInfoDirty = 1;
  uint8_t TokenInfoCounter = 0;
  CK_TOKEN_INFO TokenInfo{};
  uint8_t TokenInfoFlags[20] = {};
  char SerialNumber[16] = {};
  uint8_t PinVerified = 0;
  uint8_t PinChangeCounter = 0;
  uint8_t TokenAutoLoginOK = 0;
  uint16_t CardVersion = 0xFFFF;
  uint8_t RX7Mode = 0xFF;
  uint8_t IsMFCurrent = 0;
  CPinCache* PinCache = nullptr;
  uint8_t IsNewToken = 1;
  uint8_t IsPreviousEFDeselected = 0;
  uint8_t PreviousEF[2] = {0, 0};
  // The serial (as SerialNumber) of a card whose memory figures in flags
  // record 1 may not count all its recorded objects (a write recorded or
  // removed an object and was cut before it could update them), or whose
  // token information counter a write could not move. Empty when none.
  char StaleMemorySerial[16] = {};
  // The serial the card in the slot gave at the last facade (12 upper-case
  // hex digits), empty when it gave none.
  char CardSerial[16] = {};
  // Whether the token objects this process wrote are still as it wrote them.
  OwnObjectWrites OwnObjects;
  // The token objects listed for the slot are those of a token that is gone
  // (cleared, or replaced by an initialisation): the next refresh of the
  // slot's objects drops every one of them, whatever the card then holds in
  // their places, so that none keeps its handle.
  uint8_t TokenObjectsGone = 0;
  // The slot cache file as a call that sends the card nothing last read it
  // to learn whether another process ended the log-in (SlotCache::Stamp),
  // and when that call last looked: while the file stays the same, it need
  // not be read again.
  std::array<int64_t, 4> LogInCacheStamp{};
  std::chrono::steady_clock::time_point LogInCacheLookedAt{};
  // Set by an initialisation before it clears the card: the change counters
  // the new token's flags records start from (those of the token it replaces,
  // moved on as a write moves them). Empty: the first counters.
  std::optional<ChangeCounters> NewTokenCounters;

  // The one meaning of "the user is logged in" for this slot.
  bool IsLoggedIn() const { return PinVerified != 0 || TokenAutoLoginOK != 0; }
  // The log-in ends: its flags go, and so does the kept PIN, which nothing
  // may present again.
  void EndLogIn() {
    PinVerified = 0;
    TokenAutoLoginOK = 0;
    if (PinCache) PinCache->Clear();
  }

  // A log-in was just made on the card the slot's last facade saw
  // (CardSerial): that card is the slot's from now on. Token information
  // cached for another card is forgotten, so the slot knows the card by
  // CardSerial (as one whose token information was never asked) and later
  // facades keep the log-in; the next C_GetTokenInfo and search read the card.
  void TakeSeenCard() {
    constexpr size_t kSerialDigits = 12;
    if (TokenInfo.serialNumber[0] == 0 || CardSerial[0] == 0) return;
    if (std::memcmp(TokenInfo.serialNumber, CardSerial, kSerialDigits) == 0) return;
    std::memset(TokenInfo.serialNumber, 0, sizeof(TokenInfo.serialNumber));
    IsTokenInfoDirty = 1;
    ReloadObjects = 1;
  }
};

// Reads one member of the slots' records the way the per-slot arrays read:
// field[slot] is that member of the slot's record. Slot IDs stay below
// kMaxSlots.
template <typename Record, typename T, T Record::*Member, Record& (*RecordOf)(CK_SLOT_ID)>
struct SlotField {
  T& operator[](CK_SLOT_ID slot) const { return (RecordOf(slot)).*Member; }
};

// The slot cache as this process left it at the end of its last facade of a
// slot. A cache that differs at the next facade was rewritten from a card that
// another process has changed meanwhile.
struct SeenCache {
  static constexpr size_t kSize = 40;
  bool valid = false;
  std::array<unsigned char, kSize> records{};
};

struct TokenSlotState {
  CTokenInfo TokenInfo;
  // The last PIN presented for the slot (CTokenInfo::PinCache points here
  // once C_Initialize ran).
  CPinCache Pin;
  SeenCache Seen;
};

// The record of a slot below kMaxSlots.
TokenSlotState& TokenSlot(CK_SLOT_ID slot);

// How many times a card refused the PIN this process kept for it (presented
// again after another client reset the card or changed the PIN): each
// refusal ends the slot's log-in, and a call that failed under it answers
// that the user is not logged in.
unsigned long KeptPinRefusals();
void NoteKeptPinRefused();

// Builds every slot's record anew, as the module finds it when loaded: no
// token, PIN or slot cache seen. For programs that run the module as many
// processes one after the other (the fuzz targets); not while it is
// initialised.
void ForgetTokenSlots();

// The per-slot token state and PIN caches by their usual names.
inline constexpr SlotField<TokenSlotState, CTokenInfo, &TokenSlotState::TokenInfo, &TokenSlot> gTokenInfo{};
inline constexpr SlotField<TokenSlotState, CPinCache, &TokenSlotState::Pin, &TokenSlot> gPin{};
