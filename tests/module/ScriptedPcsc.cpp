/*
 * Stands in for the pcsc-lite client library inside the test program. One shared World holds
 * readers, their virtual cards and open connections, and the extern "C" calls answer the module
 * from it under its recursive mutex. Connect hands out handles that map to reader indexes, later
 * calls find their reader through ByHandle, and Release drops a handle together with any
 * transaction it held. SCardTransmit logs each command as spaced hex and lets intercept answer in
 * place of the card. It also fires the scripted resets; a reset due while a transaction holds the
 * card waits for SCardEndTransaction.
 */
#include "ScriptedPcsc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scripted {

// A function-local static, so the test and the module's calls share one world, built on first use.
World& World::Get() {
  static World world;
  return world;
}

// statusQueries and next_ are kept, so handles handed out after a clear still differ from earlier
// ones.
void World::Clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  readers.clear();
  commands.clear();
  heldAt.clear();
  handles_.clear();
  intercept = nullptr;
}

// A reader's index is its position in readers. The returned reference lives in the vector, so a
// later Plug may reallocate and invalidate it.
Reader& World::Plug(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader reader;
  reader.name = name;
  readers.push_back(std::move(reader));
  return readers.back();
}

// at() throws std::out_of_range for an unknown index. A card already in the reader is replaced.
void World::Insert(size_t reader, vcard::CardState state) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  readers.at(reader).card = std::make_unique<vcard::VirtualCard>(std::move(state));
}

void World::Pull(size_t reader) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  readers.at(reader).card.reset();
}

// The reset happens now. resetPending then makes the next transmit or begin answer
// SCARD_W_RESET_CARD until SCardReconnect clears it.
void World::ResetByAnotherApplication(size_t reader) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader& r = readers.at(reader);
  if (r.card) r.card->reset();
  r.resetPending = true;
}

void World::ResetByAnotherApplicationAfter(size_t reader, const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  readers.at(reader).resetAfter = command;
}

// One command per reader; setting it again replaces the earlier one, and an empty string turns it
// off.
void World::ResetByAnotherApplicationBefore(size_t reader, const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  readers.at(reader).resetBefore = command;
}

// A test takes commands.size() as its mark before acting, then reads only what this reader was
// sent since.
std::vector<std::string> World::CommandsFrom(size_t mark, size_t reader) const {
  std::vector<std::string> out;
  for (size_t i = mark; i < commands.size(); ++i)
    if (commands[i].first == reader) out.push_back(commands[i].second);
  return out;
}

// next_ is incremented first, so the first handle is 0x5001. The first reader whose name matches
// exactly is used, and without a card no handle is made.
LONG World::Connect(const char* name, SCARDHANDLE* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].name != name) continue;
    if (!readers[i].card) return SCARD_E_NO_SMARTCARD;
    *handle = ++next_;
    handles_.emplace_back(*handle, i);
    return SCARD_S_SUCCESS;
  }
  return SCARD_E_UNKNOWN_READER;
}

// Callers hold the mutex. The pointer stays valid only while readers is not resized.
Reader* World::ByHandle(SCARDHANDLE handle, size_t* index) {
  for (const auto& [h, i] : handles_) {
    if (h != handle) continue;
    if (index) *index = i;
    return &readers[i];
  }
  return nullptr;
}

void World::Release(SCARDHANDLE handle) {
  // A connection let go ends its transaction.
  for (Reader& r : readers)
    if (r.holder == handle) r.holder = 0;
  // Every entry for the handle is dropped, so ByHandle then fails for it.
  handles_.erase(std::remove_if(handles_.begin(), handles_.end(), [&](const auto& h) { return h.first == handle; }),
                 handles_.end());
}

// For example, {0x00, 0xA4} gives "00 A4". The four-byte buffer fits a blank, two digits and the
// terminator.
std::string HexOf(const unsigned char* bytes, size_t length) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof(two), i ? " %02X" : "%02X", bytes[i]);
    out += two;
  }
  return out;
}

namespace {

// Blanks are dropped and the digits read in pairs, so a trailing odd digit is ignored: "00 A4 0"
// gives {0x00, 0xA4}. std::stoul throws on a pair that is not hex.
std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  std::string digits;
  std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace
}  // namespace scripted

using scripted::World;

// The pcsc-lite client calls the module makes, answered by the world.
extern "C" {

// The module links against these protocol structures, so they are defined here along with the
// calls.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

// A fixed value; every other call ignores its context argument.
LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  *context = 0x77;
  return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT) { return SCARD_S_SUCCESS; }

// For readers A and B the list is "A\0B\0\0", 5 bytes. A null list asks only for the size; a
// buffer that is too small fails with *length left unchanged.
LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR list, LPDWORD length) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  if (w.readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
  std::string multi;
  for (const auto& r : w.readers) multi += r.name + '\0';
  multi += '\0';
  if (list) {
    if (*length < multi.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(list, multi.data(), multi.size());
  }
  *length = static_cast<DWORD>(multi.size());
  return SCARD_S_SUCCESS;
}

// Answers at once without waiting. Each state is compared with the caller's dwCurrentState, and
// any difference is flagged, for example EMPTY passed in with a card present gives
// PRESENT|CHANGED. When nothing differs, SCARD_E_TIMEOUT stands in for the wait running out.
LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  ++w.statusQueries;
  bool changed = false;
  for (DWORD i = 0; i < count; ++i) {
    SCARD_READERSTATE& s = states[i];
    const auto found = std::find_if(w.readers.begin(), w.readers.end(),
                                    [&](const scripted::Reader& r) { return s.szReader && r.name == s.szReader; });
    DWORD state = SCARD_STATE_UNKNOWN;
    s.cbAtr = 0;
    if (found != w.readers.end()) {
      state = found->card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
      if (found->card) {
        const vcard::Bytes atr = vcard::VirtualCard::atr();
        s.cbAtr = static_cast<DWORD>(atr.size());
        std::memcpy(s.rgbAtr, atr.data(), atr.size());
      }
    }
    // The caller may echo back the CHANGED bit of an earlier answer, so it is masked out before
    // comparing.
    if ((s.dwCurrentState & ~SCARD_STATE_CHANGED) != state) {
      state |= SCARD_STATE_CHANGED;
      changed = true;
    }
    s.dwEventState = state;
  }
  return changed ? SCARD_S_SUCCESS : SCARD_E_TIMEOUT;
}

// Share mode and preferred protocols are ignored, and the protocol is always T0.
LONG SCardConnect(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE handle, LPDWORD protocol) {
  const LONG rv = World::Get().Connect(reader, handle);
  if (rv == SCARD_S_SUCCESS) *protocol = SCARD_PROTOCOL_T0;
  return rv;
}

// Clearing resetPending is what lets this handle get past SCARD_W_RESET_CARD. Any initialization
// other than SCARD_LEAVE_CARD resets the card once more.
LONG SCardReconnect(SCARDHANDLE handle, DWORD, DWORD, DWORD initialization, LPDWORD protocol) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  scripted::Reader* r = w.ByHandle(handle);
  if (!r) return SCARD_E_INVALID_HANDLE;
  if (!r->card) return SCARD_E_NO_SMARTCARD;
  r->resetPending = false;
  if (initialization != SCARD_LEAVE_CARD) r->card->reset();
  *protocol = SCARD_PROTOCOL_T0;
  return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE handle, DWORD disposition) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  scripted::Reader* r = w.ByHandle(handle);
  if (!r) return SCARD_E_INVALID_HANDLE;
  // The handle is released even when the card has gone.
  if (r->card && disposition != SCARD_LEAVE_CARD) r->card->reset();
  w.Release(handle);
  return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE handle) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  scripted::Reader* r = w.ByHandle(handle);
  if (!r) return SCARD_E_INVALID_HANDLE;
  // As pcscd: a handle learns of a reset at its next call, a begin included,
  // and holds no transaction then.
  if (r->card && r->resetPending) return SCARD_W_RESET_CARD;
  r->holder = handle;
  return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE handle, DWORD) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  scripted::Reader* r = w.ByHandle(handle);
  if (!r) return SCARD_E_INVALID_HANDLE;
  // Only the holding handle ends the transaction. A reset deferred by resetAfter then runs, found
  // by the reader's index from the pointer difference.
  if (r->holder == handle) r->holder = 0;
  if (r->resetWaiting && r->holder == 0) {
    r->resetWaiting = false;
    w.ResetByAnotherApplication(static_cast<size_t>(r - w.readers.data()));
  }
  return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE handle, LPSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                 LPDWORD atrLength) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  scripted::Reader* r = w.ByHandle(handle);
  if (!r) return SCARD_E_INVALID_HANDLE;
  if (!r->card) return SCARD_W_REMOVED_CARD;
  // The name is copied only if the buffer is strictly longer than the name, leaving room for the
  // terminator. The lengths always report the size needed.
  if (name && nameLength && *nameLength > r->name.size()) std::strcpy(name, r->name.c_str());
  if (nameLength) *nameLength = static_cast<DWORD>(r->name.size() + 1);
  if (state) *state = SCARD_PRESENT;
  if (protocol) *protocol = SCARD_PROTOCOL_T0;
  const vcard::Bytes bytes = vcard::VirtualCard::atr();
  if (atr && atrLength && *atrLength >= bytes.size()) std::memcpy(atr, bytes.data(), bytes.size());
  if (atrLength) *atrLength = static_cast<DWORD>(bytes.size());
  return SCARD_S_SUCCESS;
}

LONG SCardGetAttrib(SCARDHANDLE, DWORD, LPBYTE, LPDWORD) { return SCARD_E_UNSUPPORTED_FEATURE; }

// Checks run in order: handle, card, pending reset. A resetBefore match resets the card and
// returns before logging, so that command reaches neither the card nor the log.
LONG SCardTransmit(SCARDHANDLE handle, const SCARD_IO_REQUEST*, LPCBYTE send, DWORD sendLength, SCARD_IO_REQUEST*,
                   LPBYTE receive, LPDWORD receiveLength) {
  World& w = World::Get();
  std::lock_guard<std::recursive_mutex> lock(w.mutex);
  size_t index = 0;
  scripted::Reader* r = w.ByHandle(handle, &index);
  if (!r) return SCARD_E_INVALID_HANDLE;
  if (!r->card) return SCARD_W_REMOVED_CARD;
  if (r->resetPending) return SCARD_W_RESET_CARD;
  const std::string command = scripted::HexOf(send, sendLength);
  if (!r->resetBefore.empty() && command == r->resetBefore) {
    r->resetBefore.clear();
    r->card->reset();
    return SCARD_W_RESET_CARD;
  }
  w.commands.emplace_back(index, command);
  // Records whether this handle held the card's transaction when the command went out.
  w.heldAt.push_back(r->holder == handle);
  std::vector<unsigned char> answer;
  if (auto instead = w.intercept ? w.intercept(command) : std::nullopt) {
    answer = scripted::FromHex(*instead);
  } else {
    answer = r->card->transmit(vcard::Bytes(send, send + sendLength));
  }
  // Returning here leaves resetAfter armed, since it is handled only once an answer has been
  // copied.
  if (answer.size() > *receiveLength) return SCARD_E_INSUFFICIENT_BUFFER;
  std::memcpy(receive, answer.data(), answer.size());
  *receiveLength = static_cast<DWORD>(answer.size());
  // While a transaction holds the card, the reset waits in resetWaiting until SCardEndTransaction
  // releases it.
  if (!r->resetAfter.empty() && command == r->resetAfter) {
    r->resetAfter.clear();
    if (r->holder != 0) {
      r->resetWaiting = true;
    } else {
      w.ResetByAnotherApplication(index);
    }
  }
  return SCARD_S_SUCCESS;
}

}  // extern "C"
