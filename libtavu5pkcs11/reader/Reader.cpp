/*
 * Owns a PC/SC context (through PcscApi), the reader list, one card handle per slot in hCard, and
 * sends APDUs. Transmit is the main path. With a tokenInfo it repairs card state another client
 * disturbed, by reconnecting after resets and by calling MultiApplicationFix to reselect 4100,
 * present the kept user PIN or reselect the previous EF, and then sends the command again.
 * Per-handle Sequence records in sequences_ remember chained commands so that a reset mid-chain
 * replays them; Disconnect and EndTransaction drop a handle's record. LastResult keeps the last
 * PC/SC answer for callers that get false.
 */
#include "Reader.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Debug.h"
#include "TokenState.h"

ReaderClass* pReaderClass = nullptr;

namespace {

// Connect offers both protocols, although PcscApi::TransmitT0 always sends with the T=0 PCI.
constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// A five-byte header plus the largest data field Transmit accepts.
constexpr unsigned kSendCapacity = 5 + ReaderClass::kMaxCommandData;
// Room for up to 256 data bytes plus the two status bytes.
constexpr unsigned kReceiveBuffer = 258;
// Commands that MultiApplicationFix and IsCardRemoved send themselves.
constexpr unsigned kShortReceiveBuffer = 128;
// Connect retries while the card is not ready, bounded in time, with a pause.
constexpr auto kConnectRetryWindow = std::chrono::seconds(3);
// Together with kConnectRetryWindow this lets ConnectOnce try about 60 times before it gives up.
constexpr auto kConnectRetryPause = std::chrono::milliseconds(50);

// Transmit recognises this command by its first six bytes and treats a 6986 answer to it as final,
// as it does for 0xA4 and 0x14.
const unsigned char kClearSwitchCommand[6] = {0x00, 0xD6, 0x30, 0x88, 0x01, 0x00};

// The file identifier is the first two data bytes, big-endian: {0x41, 0x00} gives 0x4100. Fewer
// than two bytes give 0.
uint16_t Fid(const unsigned char* data, unsigned long length) {
  return (data && length >= 2) ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
}

// Files whose 6A82 answer Transmit lets stand, with no repair and no resend.
bool IsOptionalFile(uint16_t fid) {
  switch (fid) {
    case 0x3F00: case 0x0001: case 0x0002: case 0x0003:
    case 0x2F00: case 0x0029: case 0x4100: case 0x5100:
      return true;
    default:
      return false;
  }
}

// Selecting one of these leaves the card at the MF level.
bool IsMasterLevelFile(uint16_t fid) {
  // Transmit sets IsMFCurrent after a SELECT of one of these.
  switch (fid) {
    case 0x3F00: case 0x0001: case 0x0002: case 0x0003: case 0x2F00: case 0x0029:
      return true;
    default:
      return false;
  }
}

// The last two response bytes: ... 90 00 gives 0x9000. A response shorter than two bytes gives 0.
uint16_t StatusWord(const unsigned char* response, DWORD length) {
  return length >= 2 ? static_cast<uint16_t>(response[length - 2] << 8 | response[length - 1]) : 0;
}

// Answers of a context whose service stopped or was restarted under it.
bool IsServiceLost(LONG result) {
  // RenewLostContext renews the context only for these answers.
  return result == SCARD_E_SERVICE_STOPPED || result == SCARD_E_NO_SERVICE || result == SCARD_E_INVALID_HANDLE;
}

bool IsRecoverableStatus(uint16_t sw) {
  // Answers for which Transmit, given a tokenInfo, repairs the card state and sends again.
  return sw == 0x6A80 || sw == 0x6A83 || sw == 0x6A82 || sw == 0x6986 || sw == 0x6982;
}

}  // namespace

ReaderClass::ReaderClass(DebugClass* log, Variant variant, PcscApi& pcsc)
    : log_(log), variant_(variant), pcsc_(pcsc) {
  // A failure leaves Context at 0 and the error in LastResult; later calls then fail on that
  // context.
  EstablishContext();
}

ReaderClass::~ReaderClass() {
  // Cleared first because the szReader pointers in ReaderStates point into this list.
  ReaderList.clear();
  if (Context) pcsc_.ReleaseContext(Context);
}

bool ReaderClass::EstablishContext() {
  Context = 0;
  // System scope first, user scope as the fallback.
  LastResult = pcsc_.EstablishContext(SCARD_SCOPE_SYSTEM, &Context);
  if (LastResult == SCARD_S_SUCCESS) return true;
  Log().LOG("SCardEstablishContext Error1, Result = ", static_cast<unsigned long>(LastResult));
  if (Context) pcsc_.ReleaseContext(Context);
  Context = 0;
  LastResult = pcsc_.EstablishContext(SCARD_SCOPE_USER, &Context);
  if (LastResult == SCARD_S_SUCCESS) return true;
  Log().LOG("SCardEstablishContext Error2, Result = ", static_cast<unsigned long>(LastResult));
  Context = 0;
  return false;
}

bool ReaderClass::RenewLostContext(LONG result) {
  if (!IsServiceLost(result)) return false;
  const LONG released = Context ? pcsc_.ReleaseContext(Context) : SCARD_S_SUCCESS;
  Context = 0;
  // A release that itself answers lost service is ignored, because that context is gone anyway.
  if (released != SCARD_S_SUCCESS && !IsServiceLost(released)) {
    LastResult = released;
    Log().LOG("SCardReleaseContext Error, Result = ", static_cast<unsigned long>(released));
    return false;
  }
  return EstablishContext();
}

void ReaderClass::ListReaders() {
  Log().LOG("ReaderClass::ListReaders() - Enter");
  auto clearList = [this] {
    NumReaders = 0;
    ReaderList.clear();
  };
  Log().LOG("Calling SCardListReaders...");
  DWORD length = 0;
  LastResult = pcsc_.ListReaders(Context, nullptr, &length);
  // A restarted or lost service invalidates the context: make a new one once.
  if (IsServiceLost(LastResult)) {
    // Renewed at most once per listing; if the renewal fails the list is left empty.
    if (!RenewLostContext(LastResult)) {
      clearList();
      return;
    }
    length = 0;
    LastResult = pcsc_.ListReaders(Context, nullptr, &length);
  }
  if (LastResult != SCARD_S_SUCCESS) {
    clearList();
    Log().LOG("SCardListReaders Error1, Result = ", static_cast<unsigned long>(LastResult));
    return;
  }

  // One byte more than reported, so the buffer ends in a NUL even if the service leaves it
  // unterminated.
  std::vector<char> list(length + 1, '\0');
  LastResult = pcsc_.ListReaders(Context, list.data(), &length);
  if (LastResult != SCARD_S_SUCCESS) {
    clearList();
    Log().LOG("SCardListReaders Error2, Result = ", static_cast<unsigned long>(LastResult));
    return;
  }
  // Clamped so the name walk below never passes the buffer.
  if (length > list.size()) length = static_cast<DWORD>(list.size());
  ReaderList = std::move(list);
  // The resize comes before any szReader pointer is taken, so a reallocation here cannot leave
  // them dangling.
  ReaderList.resize(length + 1, '\0');

  NumReaders = 0;
  // Zeroed so entries past NumReaders carry no names from an earlier listing.
  std::memset(ReaderStates, 0, sizeof(ReaderStates));
  size_t pos = 0;
  // A multi-string of NUL-ended names closed by an empty one, e.g. "A\0B\0\0" gives two readers;
  // readers past kMaxReaders are ignored.
  while (pos < length && NumReaders < kMaxReaders) {
    const char* name = &ReaderList[pos];
    size_t nameLength = strnlen(name, length - pos);
    if (nameLength == 0) break;
    ReaderStates[NumReaders].szReader = name;
    ++NumReaders;
    pos += nameLength + 1;
  }

  if (variant_ == Variant::Token) {
    Log().LOG("NumReaders", static_cast<unsigned long>(NumReaders));
    for (uint32_t i = 0; i < NumReaders; ++i) Log().LOG("State[i].szReader", ReaderStates[i].szReader);
  }
  Log().LOG("ReaderClass::ListReaders() - Exit");
}

bool ReaderClass::IsCardPresent(unsigned long readerIndex) {
  if (!IndexInRange(readerIndex)) {
    Log().LOG("ReaderClass::IsCardPresent() Error, Reader Index = ", readerIndex);
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders));
    return false;
  }
  // Every reader is set to UNAWARE so GetStatusChange answers at once with the current states,
  // within its 100 ms wait.
  for (uint32_t i = 0; i < NumReaders; ++i) {
    const char* name = ReaderStates[i].szReader;
    ReaderStates[i] = SCARD_READERSTATE{};
    ReaderStates[i].szReader = name;
    ReaderStates[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  LastResult = pcsc_.GetStatusChange(Context, 100, ReaderStates, NumReaders);
  if (LastResult != SCARD_S_SUCCESS) {
    Log().LOG("SCardGetStatusChangeA Error, Result = ", static_cast<unsigned long>(LastResult));
    return false;
  }
  // All states are refreshed, but only the asked reader's PRESENT flag is answered.
  return (ReaderStates[readerIndex].dwEventState & SCARD_STATE_PRESENT) != 0;
}

const char* ReaderClass::GetReaderName(unsigned long readerIndex) {
  if (!IndexInRange(readerIndex)) {
    Log().LOG("ReaderClass::GetReaderName() Error, Reader Index = ", readerIndex, "%d");
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders), "%d");
    return nullptr;
  }
  return ReaderStates[readerIndex].szReader;
}

bool ReaderClass::Connect(unsigned long readerIndex, bool probe, bool quiet) {
  if (!quiet) Log().LOG("ReaderClass::Connect() - Enter");
  if (!IndexInRange(readerIndex)) {
    if (!quiet) Log().LOG("ReaderClass::Connect() - Exit: ERROR, ReaderIndex >= NumReaders");
    return false;
  }
  // probe disconnects right after a successful connect, so only reachability is answered; quiet
  // mutes the entry and result lines.
  return ConnectOnce(readerIndex, probe, quiet);
}

bool ReaderClass::ConnectOnce(unsigned long readerIndex, bool probe, bool quiet) {
  const char* name = ReaderStates[readerIndex].szReader;
  Log().LOG("hContext", static_cast<unsigned long>(Context));
  Log().LOG("szReader", name);
  Log().LOG("hCard[_SlotID]", static_cast<unsigned long>(hCard[readerIndex]));

  SCARDHANDLE& handle = hCard[readerIndex];
  // Poll makes one attempt with no context renewal or retries, and answers true for any result
  // except the three below.
  if (variant_ == Variant::Poll) {
    Log().LOG("Calling SCardConnect...");
    LastResult = pcsc_.Connect(Context, name, SCARD_SHARE_SHARED, kProtocols, &handle, &ActiveProtocol);
    Log().LOG("Result", static_cast<unsigned long>(LastResult));
    if (LastResult == SCARD_E_NO_SMARTCARD || LastResult == SCARD_E_NO_SERVICE || LastResult == SCARD_W_REMOVED_CARD)
      return false;
    if (LastResult == SCARD_S_SUCCESS && probe) pcsc_.Disconnect(handle, SCARD_LEAVE_CARD);
    return true;
  }

  auto logResult = [&] {
    if (!quiet) Log().LOG("ReaderClass::Connect() - SCardConnectA Result = ", static_cast<unsigned long>(LastResult), "%08X");
  };
  LastResult = pcsc_.Connect(Context, name, SCARD_SHARE_SHARED, kProtocols, &handle, &ActiveProtocol);
  logResult();
  // A renewed context gets one more attempt before the not-ready retries.
  if (RenewLostContext(LastResult)) {
    LastResult = pcsc_.Connect(Context, name, SCARD_SHARE_SHARED, kProtocols, &handle, &ActiveProtocol);
    logResult();
  }
  const auto start = std::chrono::steady_clock::now();
  // Busy answers are retried every kConnectRetryPause until kConnectRetryWindow has passed.
  while (LastResult == SCARD_E_NOT_READY || LastResult == SCARD_E_PROTO_MISMATCH) {
    if (std::chrono::steady_clock::now() - start > kConnectRetryWindow) {
      if (!quiet) Log().LOG("ReaderClass::Connect() - SCardConnectA timeout 3s");
      break;
    }
    std::this_thread::sleep_for(kConnectRetryPause);
    LastResult = pcsc_.Connect(Context, name, SCARD_SHARE_SHARED, kProtocols, &handle, &ActiveProtocol);
    logResult();
  }

  if (LastResult == SCARD_S_SUCCESS) {
    if (probe) pcsc_.Disconnect(handle, SCARD_LEAVE_CARD);
    if (!quiet) Log().LOG("ReaderClass::Connect() - Exit: hCard[_SlotID] = ", static_cast<unsigned long>(handle));
    return true;
  }
  // These mean there is no usable card: false, with the slot's handle left as PC/SC wrote it.
  if (LastResult == SCARD_E_NO_SMARTCARD || LastResult == SCARD_E_NOT_TRANSACTED ||
      LastResult == SCARD_E_NO_SERVICE || LastResult == SCARD_W_REMOVED_CARD) {
    if (!quiet) {
      Log().LOG("SCARD_E_NOT_TRANSACTED");
      Log().LOG("ReaderClass::Connect() - Exit: ERROR - hCard[ReaderIndex] = ", static_cast<unsigned long>(handle));
    }
    return false;
  }
  // Any other failure still answers true, but with the slot's handle at 0, which CardConnection
  // then reads as handle 0.
  handle = 0;
  if (!quiet) Log().LOG("ReaderClass::Connect() - Exit: hCard[_SlotID] = ", static_cast<unsigned long>(handle));
  return true;
}

bool ReaderClass::Reconnect(SCARDHANDLE card) {
  Log().LOG("ReaderClass::Reconnect() - Enter");
  // SCARD_LEAVE_CARD keeps the card's state; only the handle becomes usable again.
  LastResult = pcsc_.Reconnect(card, SCARD_SHARE_SHARED, kProtocols, SCARD_LEAVE_CARD, &ActiveProtocol);
  if (LastResult != SCARD_S_SUCCESS) {
    Log().LOG("Reconnect Error, Result = ", static_cast<unsigned long>(LastResult));
    return false;
  }
  Log().LOG("ReaderClass::Reconnect() - Exit: OK");
  return true;
}

bool ReaderClass::IsResetAnswer(LONG result) {
  // Answers meaning the card was reset, lost power, or is still coming back from one.
  return result == SCARD_W_RESET_CARD || result == SCARD_W_UNPOWERED_CARD || result == SCARD_E_PROTO_MISMATCH ||
         result == SCARD_E_NOT_READY;
}

bool ReaderClass::ReconnectAfterReset(SCARDHANDLE card) {
  const auto start = std::chrono::steady_clock::now();
  // Tried again every kResetPause while the answer is a reset answer and kResetWindow has not
  // passed.
  while (!Reconnect(card)) {
    if (!IsResetAnswer(LastResult) || std::chrono::steady_clock::now() - start > kResetWindow) return false;
    std::this_thread::sleep_for(kResetPause);
  }
  return true;
}

bool ReaderClass::ResetCard(SCARDHANDLE card) {
  Log().LOG("ReaderClass::ResetCard() - Enter");
  // PC/SC refuses to reset a card another client holds in a transaction;
  // our own waits for theirs.
  const bool held = BeginTransaction(card) == SCARD_S_SUCCESS;
  // A reset through Reconnect wipes the card's state for every client, so selections and PIN
  // status have to be rebuilt afterwards.
  LastResult = pcsc_.Reconnect(card, SCARD_SHARE_SHARED, kProtocols, SCARD_RESET_CARD, &ActiveProtocol);
  const LONG reset = LastResult;
  // Ended directly on PcscApi, so the handle's sequence record is kept.
  if (held) pcsc_.EndTransaction(card, SCARD_LEAVE_CARD);
  LastResult = reset;
  if (reset != SCARD_S_SUCCESS) {
    Log().LOG("ResetCard Error, Result = ", static_cast<unsigned long>(reset));
    return false;
  }
  Log().LOG("ReaderClass::ResetCard() - Exit: OK");
  return true;
}

bool ReaderClass::Disconnect(SCARDHANDLE card, DWORD disposition) {
  Log().LOG("Reader::Disconnect(): _hCard = ", static_cast<unsigned long>(card));
  // Dropped before the call, so the record goes even when the disconnect fails.
  sequences_.erase(card);
  LastResult = pcsc_.Disconnect(card, disposition);
  if (LastResult != SCARD_S_SUCCESS) {
    Log().LOG("SCardDisconnect Error, Result = ", static_cast<unsigned long>(LastResult));
    return false;
  }
  return true;
}

LONG ReaderClass::SendRaw(SCARDHANDLE card, const unsigned char* command, DWORD commandLength,
                          unsigned char* response, DWORD* responseLength) {
  LastResult = pcsc_.TransmitT0(card, command, commandLength, response, responseLength);
  // A failed exchange reports zero bytes, so neither the log nor the caller reads a stale length.
  if (LastResult != SCARD_S_SUCCESS) *responseLength = 0;
  Log().LOGApdu("APDU", static_cast<unsigned long>(LastResult), static_cast<unsigned long>(card), command,
                commandLength, response, *responseLength);
  return LastResult;
}

bool ReaderClass::IsCardRemoved(unsigned long readerIndex, SCARDHANDLE card, const char* referenceSerial,
                                char* seenSerial) {
  Log().LOG("ReaderClass::IsCardRemoved() - Enter");
  // Emptied first, so a caller sees no serial unless one was read; a non-null buffer needs 13
  // bytes.
  if (seenSerial) seenSerial[0] = 0;
  if (!IndexInRange(readerIndex)) {
    Log().LOG("ReaderClass::IsCardRemoved() - Error: Reader Index = ", readerIndex);
    return true;
  }
  static const unsigned char kGetCardInfo[5] = {0x80, 0x14, 0x00, 0x00, 0x06};
  unsigned char response[kShortReceiveBuffer];
  DWORD length = sizeof(response);
  LONG rv = SendRaw(card, kGetCardInfo, sizeof(kGetCardInfo), response, &length);
  Log().LOG("ReaderClass::IsCardRemoved() - SCardTransmit Result = ", static_cast<unsigned long>(rv));
  // Any other failure gets one plain reconnect and one resend.
  if (rv != SCARD_S_SUCCESS && rv != SCARD_W_REMOVED_CARD && !IsResetAnswer(rv)) {
    length = sizeof(response);
    rv = Reconnect(card) ? SendRaw(card, kGetCardInfo, sizeof(kGetCardInfo), response, &length) : LastResult;
  }
  // A card reset by another client, even several times over, is still the
  // card in the reader: only its serial tells whether it is ours.
  for (int repair = 0; IsResetAnswer(rv) && repair < kResetRepairs; ++repair) {
    // Each round reconnects and asks again, up to kResetRepairs times.
    if (!ReconnectAfterReset(card)) break;
    length = sizeof(response);
    rv = SendRaw(card, kGetCardInfo, sizeof(kGetCardInfo), response, &length);
  }
  if (rv == SCARD_W_REMOVED_CARD) {
    // pcsc-lite reconnects a handle to a card that was pulled and put back;
    // the card lost its log-in on the way, so it counts as another card.
    length = sizeof(response);
    // The reconnect makes the handle usable again; its answer is ignored and the card still counts
    // as removed, with no serial reported.
    if (Reconnect(card)) SendRaw(card, kGetCardInfo, sizeof(kGetCardInfo), response, &length);
    Log().LOG("ReaderClass::IsCardRemoved() - Exit: Card removed..");
    return true;
  }
  if (rv != SCARD_S_SUCCESS) {
    Log().LOG("ReaderClass::IsCardRemoved() - Exit: Card removed..");
    return true;
  }
  // Six serial bytes and a status word; anything shorter is not our card.
  char serial[13] = {};
  bool same = false;
  // Only the length is checked, not the status word: 12 34 56 78 9A BC 90 00 gives "123456789ABC".
  if (length >= 8) {
    std::snprintf(serial, sizeof(serial), "%02X%02X%02X%02X%02X%02X", response[0], response[1], response[2],
                  response[3], response[4], response[5]);
    if (seenSerial) std::memcpy(seenSerial, serial, sizeof(serial));
    // A null referenceSerial never matches, so the card counts as removed.
    same = referenceSerial && std::strncmp(serial, referenceSerial, 12) == 0;
  }
  Log().LOG(same ? "ReaderClass::IsCardRemoved() - Exit: Card not removed.."
                 : "ReaderClass::IsCardRemoved() - Exit: Card removed..");
  return !same;
}

LONG ReaderClass::CardEvents(const char* readerName, uint32_t* events, bool* present) {
  SCARD_READERSTATE state{};
  state.szReader = readerName;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  // A zero timeout with UNAWARE answers at once with the current state.
  const LONG rv = pcsc_.GetStatusChange(Context, 0, &state, 1);
  SeenEvents seen;
  seen.when = std::chrono::steady_clock::now();
  seen.result = rv;
  // pcsc-lite keeps a per-reader event count in the upper 16 bits of the event state. The outputs
  // change only on success.
  if (rv == SCARD_S_SUCCESS) {
    *events = seen.events = static_cast<uint32_t>(state.dwEventState >> 16);
    *present = seen.present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
  }
  // Failures are kept as well, so the cached call below repeats them until they are too old.
  if (readerName) seenEvents_[readerName] = seen;
  return rv;
}

LONG ReaderClass::CardEvents(const char* readerName, uint32_t* events, bool* present,
                             std::chrono::steady_clock::duration maxAge) {
  const auto found = readerName ? seenEvents_.find(readerName) : seenEvents_.end();
  // An entry as old as maxAge or older is asked anew, so a maxAge of 0 always queries.
  if (found == seenEvents_.end() || std::chrono::steady_clock::now() - found->second.when >= maxAge)
    return CardEvents(readerName, events, present);
  const SeenEvents& seen = found->second;
  if (seen.result == SCARD_S_SUCCESS) {
    *events = seen.events;
    *present = seen.present;
  }
  return seen.result;
}

bool ReaderClass::Continues(const Sequence& sequence, const unsigned char* command) {
  if (!sequence.started) return false;
  const unsigned char ins = command[1];
  if (ins == 0xC0) return true;                   // GET RESPONSE
  // CLA bit 0x10 marks a command chained to the next one.
  if (sequence.lastCla & 0x10) return true;       // the next of chained commands
  // An operation under the security environment set before it, or after
  // another operation (a hash, then its signature).
  return ins == 0x2A && (sequence.lastIns == 0x22 || sequence.lastIns == 0x2A);
}

void ReaderClass::Record(Sequence& sequence, const unsigned char* command, DWORD length) {
  if (!Continues(sequence, command)) {
    // A command that does not continue the sequence starts a new one.
    sequence = Sequence{};
    sequence.started = true;
  }
  sequence.lastCla = command[0];
  sequence.lastIns = command[1];
  // A PIN is never kept; a sequence too long to keep is not sent again.
  if (command[1] == 0x20 || sequence.commands.size() >= kMaxSequence) {
    // Overflow lasts until the next new sequence, so a chain holding a VERIFY or too many commands
    // is never replayed.
    sequence.overflow = true;
    sequence.commands.clear();
    return;
  }
  if (!sequence.overflow) sequence.commands.emplace_back(command, length);
}

LONG ReaderClass::Replay(SCARDHANDLE card, const Sequence& sequence) {
  LONG rv = SCARD_S_SUCCESS;
  unsigned char response[kReceiveBuffer];
  // Every kept command is sent again, stopping at the first PC/SC failure; the answers are
  // discarded.
  for (const SecureBuffer& command : sequence.commands) {
    DWORD length = sizeof(response);
    rv = SendRaw(card, command.data(), static_cast<DWORD>(command.size()), response, &length);
    if (rv != SCARD_S_SUCCESS) break;
  }
  OPENSSL_cleanse(response, sizeof(response));
  return rv;
}

uint32_t ReaderClass::Transmit(unsigned long readerIndex, const unsigned char* header, const unsigned char* data,
                               unsigned long dataLength, unsigned char* receive, unsigned long* receiveLength,
                               unsigned short* sw, CTokenInfo* tokenInfo, SCARDHANDLE card) {
  Log().LOG("ReaderClass::Transmit() - Enter");
  // Answers 0 on success, kIndexError for a bad index, bad arguments or a short response, and
  // otherwise the PC/SC code.
  if (readerIndex + 1 > NumReaders) {
    Log().LOG("ReaderClass::Transmit() Error, Reader Index = ", readerIndex, "%d");
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders));
    Log().LOG("ReaderClass::Transmit() - Exit");
    return kIndexError;
  }
  // The header must be five readable bytes; data is required whenever dataLength is non-zero.
  if (!header || dataLength > kMaxCommandData || (dataLength > 0 && !data)) {
    Log().LOG("ReaderClass::Transmit() Error, Command Length = ", dataLength, "%d");
    Log().LOG("ReaderClass::Transmit() - Exit");
    return kIndexError;
  }
  // A card of 0 means the handle the reader keeps for the slot.
  if (card == 0 && readerIndex < kMaxHandles) card = hCard[readerIndex];

  unsigned char send[kSendCapacity] = {};
  std::memcpy(send, header, 5);
  if (dataLength) std::memcpy(send + 5, data, dataLength);
  // No Le byte is appended: 00 A4 00 00 02 plus 41 00 sends 7 bytes.
  const DWORD sendLength = static_cast<DWORD>(5 + dataLength);
  const unsigned char ins = send[1];
  const uint16_t fid = Fid(data, dataLength);
  // operator[] makes an empty record for a new handle. continues is taken before Record rewrites
  // the sequence, and it tells whether the commands kept so far lead up to this one.
  Sequence& sequence = sequences_[card];
  // What the card must hear again before this command after a reset.
  const bool continues = Continues(sequence, send) && !sequence.overflow;

  unsigned char response[kReceiveBuffer];
  DWORD responseLength = sizeof(response);
  auto exchange = [&] {
    Log().LOG("Calling SCardTransmit..");
    responseLength = sizeof(response);
    return SendRaw(card, send, sendLength, response, &responseLength);
  };

  LONG rv = exchange();
  // An invalid handle gets no repair and goes straight to the error return.
  if (rv == SCARD_E_INVALID_HANDLE) {
    Log().LOG("SCardTransmit Error, Result = ", static_cast<unsigned long>(rv));
    Log().LOG("ReaderClass::Transmit() - Exit");
  } else {
    uint16_t status = StatusWord(response, responseLength);
    const bool clearSwitch = sendLength >= 6 && std::memcmp(send, kClearSwitchCommand, 6) == 0;
    if (clearSwitch) Log().LOG("00 D6 30 88 01 00 command ");

    const bool transmitted = rv == SCARD_S_SUCCESS;
    // A 6986 to one of these commands means the card has no master file; it is answered as it
    // stands.
    if (transmitted && status == 0x6986 && (ins == 0xA4 || ins == 0x14 || clearSwitch)) {
      Log().LOG("No Master file found in card");
    } else if (tokenInfo && (IsResetAnswer(rv) || (transmitted && IsRecoverableStatus(status)))) {
      // Without tokenInfo no repair happens, and reset answers or the statuses above go back as
      // they are.
      bool resent = false;
      if (IsResetAnswer(rv)) {
        // The card is still in the reader, and lost its state to another
        // client: repair it and send the command again, as often as resets
        // come between (within the bound).
        for (int repair = 0; IsResetAnswer(rv) && repair < kResetRepairs; ++repair) {
          // Each round reconnects, restores 4100 and the PIN, and sends again; a further reset
          // answer starts another round, up to kResetRepairs.
          if (rv == SCARD_W_RESET_CARD) {
            Log().LOG("Card has been RESET by another application ... try to fix the problem thru reconnect, "
                      "select4100 and VerifyPIN if Logged-In.");
          } else if (rv == SCARD_W_UNPOWERED_CARD) {
            Log().LOG("Card has been unpowered ... try to fix the problem thru reconnect, select4100 and VerifyPIN "
                      "if Logged-In.");
          } else {
            Log().LOG("Card is being reset by another application ... try to fix the problem thru reconnect, "
                      "select4100 and VerifyPIN if Logged-In.");
          }
          // A failed reconnect ends the repair and returns its PC/SC answer.
          if (!ReconnectAfterReset(card)) {
            rv = LastResult;
            break;
          }
          Log().LOG("ReaderClass::MultiApplicationFix() -  _pTokenInfo->PinVerified = ",
                    static_cast<unsigned long>(tokenInfo->PinVerified));
          // After a reset the PIN is presented only when TokenAutoLoginOK is set.
          MultiApplicationFix(tokenInfo, card, true, tokenInfo->TokenAutoLoginOK != 0);
          Log().LOG("TokenAutoLoginOK", static_cast<unsigned long>(tokenInfo->TokenAutoLoginOK));
          // The answer a reset lost is asked for again from the command
          // that starts it.
          if (continues) {
            Log().LOG("Sending the command sequence again from its start, commands: ",
                      static_cast<unsigned long>(sequence.commands.size()));
            // The chain is replayed before this command; a reset during the replay skips the send
            // and starts another repair round.
            rv = Replay(card, sequence);
            if (IsResetAnswer(rv)) continue;
          }
          rv = exchange();
          resent = true;
        }
      } else {
        bool select = true;
        bool verify = tokenInfo->TokenAutoLoginOK != 0;
        bool resend = true;
        // Only 4100 is reselected; the PIN is not presented again.
        if (status == 0x6A83) {
          Log().LOG("File 4100 currently not selected ... try to fix the problem thru select4100.");
          verify = false;
        } else if (status == 0x6A82) {
          // A missing optional file makes select and verify false, so resend stays false below.
          if (dataLength >= 2 && IsOptionalFile(fid)) {
            select = verify = false;
          } else {
            Log().LOG("File Not Found ... Try to Select File4100 to fix the problem");
          }
        } else if (status == 0x6982) {
          // The kept PIN is presented here and again by the resend call below.
          Log().LOG("PIN not submitted ... try to fix the problem thru VerifyPIN.");
          select = false;
          MultiApplicationFix(tokenInfo, card, false, true);
          verify = true;
        }
        // Other statuses (6A80, 6986, 6A82 of a file that is not optional) reselect 4100, present
        // the PIN on auto-login, and send again.
        if (!select && !verify && status != 0x6982) resend = false;
        if (resend) {
          Log().LOG("ReaderClass::MultiApplicationFix() -  _pTokenInfo->PinVerified = ",
                    static_cast<unsigned long>(tokenInfo->PinVerified));
          MultiApplicationFix(tokenInfo, card, select, verify);
          Log().LOG("TokenAutoLoginOK", static_cast<unsigned long>(tokenInfo->TokenAutoLoginOK));
          rv = exchange();
          resent = true;
        }
      }
      status = StatusWord(response, responseLength);
      // A repaired command that still finds no EF triggers a reselect of PreviousEF and one more
      // send.
      if (resent && rv == SCARD_S_SUCCESS && (status == 0x6986 || status == 0x6C32)) {
        Log().LOG("No EF Selected ... try to fix the problem by selecting previous EF.");
        tokenInfo->IsPreviousEFDeselected = 1;
        MultiApplicationFix(tokenInfo, card, false, true);
        rv = exchange();
      }
    }
  }

  // Any command PC/SC delivered is recorded, whatever its status word.
  if (rv == SCARD_S_SUCCESS) Record(sequence, send, sendLength);
  // A PIN never stays behind in our buffers.
  if (ins == 0x20) OPENSSL_cleanse(send, sizeof(send));

  if (rv != SCARD_S_SUCCESS) {
    Log().LOG("SCardTransmit Error, Result = ", static_cast<unsigned long>(rv));
    OPENSSL_cleanse(response, sizeof(response));
    return static_cast<uint32_t>(rv);
  }
  if (responseLength < 2) {
    Log().LOG("SCardTransmit Error, Receive Length = ", static_cast<unsigned long>(responseLength));
    return kIndexError;
  }
  const uint16_t status = StatusWord(response, responseLength);
  // LastSW keeps the status for the caller, even a failing one.
  LastSW = status;
  if (sw) *sw = status;
  const DWORD dataOut = responseLength - 2;
  if (receiveLength) *receiveLength = dataOut;
  // receive must hold up to 256 bytes; the caller passes no size for it.
  if (receive && dataOut) std::memcpy(receive, response, dataOut);
  OPENSSL_cleanse(response, sizeof(response));
  if (ins == 0xA4 && tokenInfo && dataLength >= 2) {
    // Selecting 3F00 sets IsMFCurrent and selecting 4100 clears it, whatever the status word;
    // other files leave it as it is.
    if (IsMasterLevelFile(fid)) {
      tokenInfo->IsMFCurrent = 1;
    } else if (fid == 0x4100) {
      tokenInfo->IsMFCurrent = 0;
    }
  }
  Log().LOG("ReaderClass::Transmit() - Exit");
  return 0;
}

void ReaderClass::MultiApplicationFix(CTokenInfo* tokenInfo, SCARDHANDLE card, bool select4100, bool verifyPin) {
  // Nothing is sent unless a step is asked for and there is a tokenInfo.
  if (!select4100 && !verifyPin) return;
  if (!tokenInfo) return;
  Log().LOG("ReaderClass::MultiApplicationFix() - Enter");
  Log().LOG("ReaderClass::MultiApplicationFix() - _Select4100 = ", static_cast<unsigned long>(select4100));
  Log().LOG("ReaderClass::MultiApplicationFix() - _VerifyPIN = ", static_cast<unsigned long>(verifyPin));

  unsigned char response[kShortReceiveBuffer];
  DWORD length = 0;
  auto send = [&](const unsigned char* command, DWORD commandLength) {
    length = sizeof(response);
    return SendRaw(card, command, commandLength, response, &length);
  };

  if (select4100) {
    static const unsigned char kSelect4100[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00};
    // The answer is not checked.
    send(kSelect4100, sizeof(kSelect4100));
  }

  CPinCache* cache = tokenInfo->PinCache;
  // The PIN may go when a verified log-in has no EF reselect pending, or when auto-login is on.
  const bool allowed = (tokenInfo->PinVerified == 1 && tokenInfo->IsPreviousEFDeselected == 0) ||
                       tokenInfo->TokenAutoLoginOK == 1;
  // The cached PIN goes only to the user PIN it was verified for.
  if (verifyPin && allowed && cache && !cache->IsEmpty() && cache->Reference() == CPinCache::kUserPinReference) {
    // The PIN length goes into Lc; the plain PIN exists only inside the Unmasked scope, and the
    // command buffer is wiped after sending.
    unsigned char command[5 + CPinCache::kPadSize] = {0x00, 0x20, 0x00, CPinCache::kUserPinReference};
    DWORD commandLength = 0;
    {
      CPinCache::Unmasked pin(*cache);
      command[4] = static_cast<unsigned char>(pin.size());
      std::memcpy(command + 5, pin.data(), pin.size());
      commandLength = 5 + pin.size();
    }
    LONG rv = send(command, commandLength);
    OPENSSL_cleanse(command, sizeof(command));
    const uint16_t status = StatusWord(response, length);
    // A cached PIN the card refuses is stale: never present it again. The
    // log-in it stood for is over, as one ended by another process.
    if (rv == SCARD_S_SUCCESS && ((status & 0xFFF0) == 0x63C0 || status == 0x6983)) {
      // 63Cx reports a wrong PIN with x tries left and 6983 a blocked PIN.
      Log().LOG("ReaderClass::MultiApplicationFix() - the card refused the kept PIN, the log-in ends");
      tokenInfo->EndLogIn();
      NoteKeptPinRefused();
    }
  }

  Log().LOG("_pTokenInfo->IsPreviousEFDeselected", static_cast<unsigned long>(tokenInfo->IsPreviousEFDeselected));
  // Reselects the EF saved in PreviousEF; the flag is cleared whatever the card answers.
  if (tokenInfo->IsPreviousEFDeselected) {
    Log().LOG("Reselecting previous EF...");
    Log().LOGArrayHexAscii("_pTokenInfo->PreviousEF", tokenInfo->PreviousEF, 2);
    const unsigned char reselect[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, tokenInfo->PreviousEF[0], tokenInfo->PreviousEF[1]};
    send(reselect, sizeof(reselect));
    tokenInfo->IsPreviousEFDeselected = 0;
  }
  Log().LOG("ReaderClass::MultiApplicationFix() - _VerifyPIN = ", static_cast<unsigned long>(verifyPin));
  Log().LOG("ReaderClass::MultiApplicationFix() - Exit");
}

uint32_t ReaderClass::GetReaderStatus(unsigned long readerIndex) {
  Log().LOG("ReaderClass::GetReaderStatus() - Enter");
  if (!IndexInRange(readerIndex)) {
    Log().LOG("ReaderClass::GetReaderStatus() Error, Reader Index = ", readerIndex, "%d");
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders));
    return kIndexError;
  }
  SCARD_READERSTATE state = ReaderStates[readerIndex];
  // The stored state is the current state and the timeout is 0, so the call answers at once; on
  // success the new state becomes current, so the next call reports changes since this one.
  LastResult = pcsc_.GetStatusChange(Context, 0, &state, 1);
  if (LastResult == SCARD_S_SUCCESS) {
    ReaderStates[readerIndex].dwEventState = state.dwEventState;
    ReaderStates[readerIndex].dwCurrentState = state.dwEventState;
    ReaderStates[readerIndex].cbAtr = state.cbAtr;
    std::memcpy(ReaderStates[readerIndex].rgbAtr, state.rgbAtr, sizeof(state.rgbAtr));
  } else {
    Log().LOG("GetReaderStatus Error, Result = ", static_cast<unsigned long>(LastResult));
  }
  Log().LOG("ReaderClass::GetReaderStatus() - Exit: OK");
  return static_cast<uint32_t>(LastResult);
}

// A card of 0 means the handle the reader keeps for the slot; outputs change only on success.
uint32_t ReaderClass::ATR(unsigned long readerIndex, unsigned char* atr, unsigned long* atrLength, SCARDHANDLE card) {
  if (!IndexInRange(readerIndex)) {
    Log().LOG("ReaderClass::ATR() Error, Reader Index = ", readerIndex, "%d");
    Log().LOG(" is greater than Number of Readers = ", static_cast<unsigned long>(NumReaders));
    return kIndexError;
  }
  if (card == 0 && readerIndex < kMaxHandles) card = hCard[readerIndex];
  char name[256];
  DWORD nameLength = sizeof(name);
  DWORD state = 0;
  DWORD protocol = 0;
  BYTE buffer[MAX_ATR_SIZE];
  DWORD length = sizeof(buffer);
  LastResult = pcsc_.Status(card, name, &nameLength, &state, &protocol, buffer, &length);
  if (LastResult == SCARD_S_SUCCESS && atr && atrLength) {
    // A longer ATR is cut to *atrLength bytes, and *atrLength then holds the count copied.
    DWORD copy = length < *atrLength ? length : static_cast<DWORD>(*atrLength);
    std::memcpy(atr, buffer, copy);
    *atrLength = copy;
  }
  return static_cast<uint32_t>(LastResult);
}

LONG ReaderClass::BeginTransaction(SCARDHANDLE card) {
  LastResult = pcsc_.BeginTransaction(card);
  // A reset answer is repaired by reconnecting and trying again, up to kResetRepairs times.
  for (int repair = 0; IsResetAnswer(LastResult) && repair < kResetRepairs; ++repair) {
    Log().LOG("ReaderClass::BeginTransaction() - Card has been RESET by another application, Result = ",
              static_cast<unsigned long>(LastResult));
    if (!ReconnectAfterReset(card)) break;
    LastResult = pcsc_.BeginTransaction(card);
  }
  return LastResult;
}

LONG ReaderClass::EndTransaction(SCARDHANDLE card) {
  // The handle's sequence record is dropped, so a chain is never replayed across transactions.
  sequences_.erase(card);
  LastResult = pcsc_.EndTransaction(card, SCARD_LEAVE_CARD);
  return LastResult;
}
