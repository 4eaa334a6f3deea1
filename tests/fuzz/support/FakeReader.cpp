/*
 * Implements the PC/SC seam with one reader named kReaderName, whose card answers either from a
 * CardAnswer callback, recorded in the input format, or from the fuzz input. Next is the one
 * source of answers: TransmitT0 counts each command, shows it to the watcher and forwards it
 * there. The card counts as present while a callback is set or input bytes remain. Once the input
 * runs out, Connect, Reconnect, BeginTransaction and Status all report the card as gone.
 * AppendAnswer and AppendFailure write the format; SplitInput reads it back in the same order as
 * Next.
 */
#include "FakeReader.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

const uint8_t kAtr[] = {0x3B, 0x07, 0x80, 0x55, 'T', 'a', 'v', 'u', '5'};
constexpr SCARDCONTEXT kContext = 0x77;

}  // namespace

// The order of this list is part of the input format. Failure n is written as 0xFF00 + n, so
// reordering it changes what every recorded corpus asks for.
const std::vector<LONG>& FakeReader::Failures() {
  static const std::vector<LONG> failures = {
      static_cast<LONG>(SCARD_W_RESET_CARD),     static_cast<LONG>(SCARD_W_REMOVED_CARD),
      static_cast<LONG>(SCARD_W_UNPOWERED_CARD), static_cast<LONG>(SCARD_E_NOT_TRANSACTED),
      static_cast<LONG>(SCARD_E_INVALID_HANDLE), static_cast<LONG>(SCARD_E_NO_SERVICE),
      static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER), static_cast<LONG>(SCARD_E_TIMEOUT),
  };
  return failures;
}

void AppendAnswer(Bytes& input, const Bytes& answer) {
  // The length is capped at 0xFEFF so an answer can never read as a failure mark. A 70000-byte
  // answer keeps only its first 0xFEFF bytes.
  const size_t length = std::min<size_t>(answer.size(), FakeReader::kFailureMark - 1);
  input.push_back(static_cast<uint8_t>(length >> 8));
  input.push_back(static_cast<uint8_t>(length));
  input.insert(input.end(), answer.begin(), answer.begin() + static_cast<long>(length));
}

// Only the low byte carries the index, which is enough for the eight failures listed.
void AppendFailure(Bytes& input, size_t failure) {
  input.push_back(static_cast<uint8_t>(FakeReader::kFailureMark >> 8));
  input.push_back(static_cast<uint8_t>(failure));
}

std::vector<InputAnswer> SplitInput(const Bytes& input) {
  std::vector<InputAnswer> out;
  size_t pos = 0;
  // A single trailing byte is too short for a length and is dropped, just as Next treats it as the
  // end of the input.
  while (pos + 2 <= input.size()) {
    const unsigned length = static_cast<unsigned>(input[pos] << 8 | input[pos + 1]);
    pos += 2;
    // A failure mark carries no data bytes, so pos stays just past the two length bytes.
    if (length >= FakeReader::kFailureMark) {
      out.push_back({true, {}});
      continue;
    }
    const auto from = input.begin() + static_cast<long>(pos);
    const size_t take = std::min<size_t>(length, input.size() - pos);
    out.push_back({false, Bytes(from, from + static_cast<long>(take))});
    pos += take;
  }
  return out;
}

FakeReader::FakeReader(const uint8_t* input, size_t size) : input_(input), size_(size) {}

FakeReader::FakeReader(CardAnswer card) : card_(std::move(card)) {}

LONG FakeReader::Next(const Bytes& command, Bytes* answer) {
  answer->clear();
  if (card_) {
    const LONG rv = card_(command, answer);
    // Only success or a listed failure leaves an entry; any other PC/SC result is returned without
    // being recorded.
    if (rv == SCARD_S_SUCCESS) {
      AppendAnswer(recorded_, *answer);
    } else {
      const auto& failures = Failures();
      const auto at = std::find(failures.begin(), failures.end(), rv);
      if (at != failures.end()) AppendFailure(recorded_, static_cast<size_t>(at - failures.begin()));
    }
    return rv;
  }
  // Setting pos_ to size_ makes Present false, so every later call sees the card removed.
  if (pos_ + 2 > size_) {
    pos_ = size_;
    return SCARD_W_REMOVED_CARD;
  }
  const unsigned length = static_cast<unsigned>(input_[pos_] << 8 | input_[pos_ + 1]);
  pos_ += 2;
  ++answered_;
  // Any mark from 0xFF00 to 0xFFFF picks a failure. For example, 0xFF09 gives 9 % 8 = 1, which is
  // SCARD_W_REMOVED_CARD.
  if (length >= kFailureMark) return Failures()[(length - kFailureMark) % Failures().size()];
  const size_t take = std::min<size_t>(length, size_ - pos_);
  answer->assign(input_ + pos_, input_ + pos_ + take);
  pos_ += take;
  return SCARD_S_SUCCESS;
}

LONG FakeReader::EstablishContext(DWORD, SCARDCONTEXT* context) {
  *context = kContext;
  return SCARD_S_SUCCESS;
}

LONG FakeReader::ReleaseContext(SCARDCONTEXT) { return SCARD_S_SUCCESS; }

LONG FakeReader::ListReaders(SCARDCONTEXT, char* readers, DWORD* length) {
  // The reader list is a multi-string: the name, its terminator and a final empty string, hence
  // the +2.
  const size_t needed = std::strlen(kReaderName) + 2;
  if (readers) {
    if (*length < needed) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(readers, kReaderName, needed - 1);
    readers[needed - 1] = '\0';
  }
  *length = static_cast<DWORD>(needed);
  return SCARD_S_SUCCESS;
}

LONG FakeReader::GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    SCARD_READERSTATE& s = states[i];
    const bool ours = s.szReader && std::strcmp(s.szReader, kReaderName) == 0;
    DWORD state = ours ? (Present() ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY) : SCARD_STATE_UNKNOWN;
    s.cbAtr = 0;
    if (ours && Present()) {
      s.cbAtr = sizeof(kAtr);
      std::memcpy(s.rgbAtr, kAtr, sizeof(kAtr));
    }
    // CHANGED is raised whenever the caller's known state, without its own CHANGED bit, differs
    // from the state now reported.
    if ((s.dwCurrentState & ~SCARD_STATE_CHANGED) != state) state |= SCARD_STATE_CHANGED;
    s.dwEventState = state;
  }
  return SCARD_S_SUCCESS;
}

LONG FakeReader::Connect(SCARDCONTEXT, const char* reader, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) {
  if (!reader || std::strcmp(reader, kReaderName) != 0) return SCARD_E_UNKNOWN_READER;
  if (!Present()) return SCARD_E_NO_SMARTCARD;
  *card = ++next_;
  *protocol = SCARD_PROTOCOL_T0;
  return SCARD_S_SUCCESS;
}

LONG FakeReader::Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD* protocol) {
  if (!Present()) return SCARD_W_REMOVED_CARD;
  *protocol = SCARD_PROTOCOL_T0;
  return SCARD_S_SUCCESS;
}

LONG FakeReader::Disconnect(SCARDHANDLE, DWORD) { return SCARD_S_SUCCESS; }

LONG FakeReader::TransmitT0(SCARDHANDLE, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) {
  ++count_;
  const Bytes command(send, send + sendLength);
  if (watcher_) watcher_(command);
  Bytes answer;
  const LONG rv = Next(command, &answer);
  if (rv != SCARD_S_SUCCESS) return rv;
  // The answer is checked against the caller's buffer only after Next has consumed or recorded it.
  if (answer.size() > *recvLength) return SCARD_E_INSUFFICIENT_BUFFER;
  if (!answer.empty()) std::memcpy(recv, answer.data(), answer.size());
  *recvLength = static_cast<DWORD>(answer.size());
  return SCARD_S_SUCCESS;
}

LONG FakeReader::BeginTransaction(SCARDHANDLE) { return Present() ? SCARD_S_SUCCESS : SCARD_W_REMOVED_CARD; }

LONG FakeReader::EndTransaction(SCARDHANDLE, DWORD) { return SCARD_S_SUCCESS; }

LONG FakeReader::Status(SCARDHANDLE, char* readerName, DWORD* readerLength, DWORD* state, DWORD* protocol, BYTE* atr,
                        DWORD* atrLength) {
  if (!Present()) return SCARD_W_REMOVED_CARD;
  const size_t nameLength = std::strlen(kReaderName) + 1;
  if (readerName && readerLength && *readerLength >= nameLength) std::memcpy(readerName, kReaderName, nameLength);
  if (readerLength) *readerLength = static_cast<DWORD>(nameLength);
  if (state) *state = SCARD_PRESENT;
  if (protocol) *protocol = SCARD_PROTOCOL_T0;
  if (atr && atrLength && *atrLength >= sizeof(kAtr)) std::memcpy(atr, kAtr, sizeof(kAtr));
  if (atrLength) *atrLength = sizeof(kAtr);
  return SCARD_S_SUCCESS;
}

LONG FakeReader::GetAttrib(SCARDHANDLE, DWORD, BYTE*, DWORD*) { return SCARD_E_UNSUPPORTED_FEATURE; }

}  // namespace fuzz
