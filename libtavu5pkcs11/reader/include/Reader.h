// ReaderClass: the module's only door to PC/SC. Slot IDs are indexes into its
// reader list. Transmit is the one path of every card command, and repairs the
// card state when another application reset or reselected the card (reconnect,
// SELECT 4100, VERIFY of the cached user PIN where allowed, reselect the
// previous EF) before resending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CardConnection.h"
#include "PcscApi.h"
#include "SecureBuffer.h"

class DebugClass;
struct CTokenInfo;

class ReaderClass {
 public:
  static constexpr unsigned kMaxReaders = 128;
  static constexpr unsigned kMaxHandles = 256;
  static constexpr unsigned kMaxCommandData = 256;
  // Receive buffers given to Transmit must hold this many bytes.
  static constexpr unsigned kReceiveCapacity = 256;
  static constexpr uint32_t kIndexError = 0xFFFFFFFF;
  // A card that answers that it was reset is still in the reader: it is
  // reconnected and repaired, and a command, the serial check or the begin of
  // a transaction tried again, up to this many times in a row; each reconnect
  // is tried again while the card is still being reset, for up to
  // kResetWindow.
  static constexpr int kResetRepairs = 10;
  static constexpr std::chrono::milliseconds kResetWindow{3000};
  static constexpr std::chrono::milliseconds kResetPause{20};
  // The answers of a card still in the reader that another client reset or
  // powered down (PC/SC tells the handle once), or is resetting right now:
  // until the reset ends the card has no protocol and refuses ours.
  static bool IsResetAnswer(LONG result);

  // Token: the full module. Poll: the polling module's build (single connect
  // without retries, quieter reader listing).
  enum class Variant { Token, Poll };

  explicit ReaderClass(DebugClass* log, Variant variant = Variant::Token, PcscApi& pcsc = SystemPcsc());
  virtual ~ReaderClass();
  ReaderClass(const ReaderClass&) = delete;
  ReaderClass& operator=(const ReaderClass&) = delete;

  void ListReaders();
  bool IsCardPresent(unsigned long readerIndex);
  const char* GetReaderName(unsigned long readerIndex);
  // Connects the slot's card and records its handle as the slot's; a
  // CardConnection owns what it connects.
  bool Connect(unsigned long readerIndex, bool probe, bool quiet);
  // The handle the slot's last connect gave (0 when none): what the card
  // commands reconnect to after a reset.
  SCARDHANDLE SlotHandle(unsigned long readerIndex) const {
    return readerIndex < kMaxHandles ? hCard[readerIndex] : 0;
  }
  bool Reconnect(SCARDHANDLE card);
  // Reconnects a handle whose card was reset, trying again while the card is
  // still being reset (within kResetWindow). False when the card is gone or
  // the window passed; LastResult tells.
  bool ReconnectAfterReset(SCARDHANDLE card);
  // Resets the card through the handle, which stays connected: the card
  // forgets its security state. Waits for another client's transaction to
  // end first, so none is cut.
  bool ResetCard(SCARDHANDLE card);
  bool Disconnect(SCARDHANDLE card, DWORD disposition);
  // seenSerial (13 bytes, optional) gets the serial the card gave, or "".
  bool IsCardRemoved(unsigned long readerIndex, SCARDHANDLE card, const char* referenceSerial,
                     char* seenSerial = nullptr);
  // The reader's card event count (PC/SC counts every insertion and removal
  // in the upper word of the state) and whether a card is present; asks PC/SC
  // only, sends no command and never waits. The PC/SC result: an unplugged
  // reader answers SCARD_E_UNKNOWN_READER.
  LONG CardEvents(const char* readerName, uint32_t* events, bool* present);
  // The same from what PC/SC last told this process about the reader when
  // that is less than maxAge old (any earlier call counts, fresh or not);
  // asks PC/SC otherwise.
  LONG CardEvents(const char* readerName, uint32_t* events, bool* present, std::chrono::steady_clock::duration maxAge);
  uint32_t Transmit(unsigned long readerIndex, const unsigned char* header, const unsigned char* data,
                    unsigned long dataLength, unsigned char* receive, unsigned long* receiveLength,
                    unsigned short* sw, CTokenInfo* tokenInfo, SCARDHANDLE card);
  void MultiApplicationFix(CTokenInfo* tokenInfo, SCARDHANDLE card, bool select4100, bool verifyPin);
  uint32_t GetReaderStatus(unsigned long readerIndex);
  uint32_t ATR(unsigned long readerIndex, unsigned char* atr, unsigned long* atrLength, SCARDHANDLE card);

  // PC/SC transactions; a CardTransaction begins and ends one. A card reset
  // since the handle's last use answers the begin with a reset: the handle is
  // reconnected and the begin tried again, so that the transaction holds the
  // card from then on (the next command repairs what the reset undid).
  LONG BeginTransaction(SCARDHANDLE card);
  LONG EndTransaction(SCARDHANDLE card);

  SCARDCONTEXT Context = 0;
  SCARD_READERSTATE ReaderStates[kMaxReaders] = {};
  DWORD ActiveProtocol = 0;
  std::vector<char> ReaderList;
  LONG LastResult = 0;
  uint32_t NumReaders = 0;
  uint16_t LastSW = 0;

 protected:
  // Each slot's latest handle; commands given handle 0 go to it. Written by
  // connecting and by the connections that own the handles.
  SCARDHANDLE hCard[kMaxHandles] = {};

  bool IndexInRange(unsigned long readerIndex) const { return readerIndex < NumReaders; }
  PcscApi& Pcsc() { return pcsc_; }
  DebugClass& Log() { return *log_; }

 private:
  friend class CardConnection;

  bool EstablishContext();
  // A context that a stopped or restarted service left behind is replaced
  // by a new one; false when the old one still stands or none can be made.
  bool RenewLostContext(LONG result);
  bool ConnectOnce(unsigned long readerIndex, bool probe, bool quiet);
  LONG SendRaw(SCARDHANDLE card, const unsigned char* command, DWORD commandLength, unsigned char* response,
               DWORD* responseLength);

  // The commands of the sequence a handle is in: a command that continues
  // another (a GET RESPONSE, the next of chained commands, an operation after
  // its security environment or another operation) means nothing to a card
  // that was reset in between, so the repair sends the sequence again from
  // the command that starts it. Wiped when replaced, at the end of the
  // transaction and at the disconnect.
  struct Sequence {
    std::vector<SecureBuffer> commands;
    unsigned char lastCla = 0;
    unsigned char lastIns = 0;
    bool started = false;
    // Not all of the sequence is kept (too long, or a PIN in it): it is not
    // sent again.
    bool overflow = false;
  };
  static constexpr size_t kMaxSequence = 16;
  static bool Continues(const Sequence& sequence, const unsigned char* command);
  void Record(Sequence& sequence, const unsigned char* command, DWORD length);
  // Sends the commands of the sequence again after a repair; the result of
  // the last, or the first that failed.
  LONG Replay(SCARDHANDLE card, const Sequence& sequence);
  std::map<SCARDHANDLE, Sequence> sequences_;

  DebugClass* log_;
  Variant variant_;
  PcscApi& pcsc_;

  // The last answer of CardEvents for each reader, and when it came.
  struct SeenEvents {
    std::chrono::steady_clock::time_point when;
    LONG result = 0;
    uint32_t events = 0;
    bool present = false;
  };
  std::map<std::string, SeenEvents, std::less<>> seenEvents_;
};

// The reader layer of the loaded module; null while it is not initialised.
extern ReaderClass* pReaderClass;
