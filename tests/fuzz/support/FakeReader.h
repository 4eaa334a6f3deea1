// The PC/SC seam of the fuzz targets: one reader with a card in it whose
// answers come from the fuzz input. To make seeds, the answers come from a
// real card model instead and are written down in the input's own format.
//
// Input format: a run of answers, each a two-byte big-endian length and that
// many bytes (the answer's data and its status word; a length beyond the rest
// takes the rest). A length of 0xFF00 + n answers with the n-th PC/SC failure
// of the list below instead (n modulo its size). Once the input is used up,
// the card has gone: an input that ends with an answer no command takes
// (the seed maker writes an empty one) keeps it in the reader after its last
// command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "PcscApi.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A card that answers a command: the PC/SC result and the answer bytes.
using CardAnswer = std::function<LONG(const Bytes& command, Bytes* answer)>;

class FakeReader : public PcscApi {
 public:
  static constexpr const char* kReaderName = "Tavu5 Virtual Reader 00 00";
  static constexpr uint16_t kFailureMark = 0xFF00;

  // Answers taken from the input (not copied: it must outlive the reader).
  FakeReader(const uint8_t* input, size_t size);
  // Answers of the card, each written down in the input format.
  explicit FakeReader(CardAnswer card);

  // The answers given so far, as an input that gives them again.
  const Bytes& Recorded() const { return recorded_; }
  // Commands sent (only the card's answers are kept with them).
  size_t CommandCount() const { return count_; }
  // Answers (PC/SC failures included) taken from the input so far.
  size_t Answered() const { return answered_; }
  bool InputUsedUp() const { return card_ == nullptr && pos_ >= size_; }
  // Sees every command before it is answered.
  void Watch(std::function<void(const Bytes& command)> watcher) { watcher_ = std::move(watcher); }

  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
  LONG ReleaseContext(SCARDCONTEXT context) override;
  LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD* length) override;
  LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) override;
  LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
               DWORD* activeProtocol) override;
  LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                 DWORD* activeProtocol) override;
  LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
  LONG TransmitT0(SCARDHANDLE card, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) override;
  LONG BeginTransaction(SCARDHANDLE card) override;
  LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override;
  LONG Status(SCARDHANDLE card, char* readerName, DWORD* readerLength, DWORD* state, DWORD* protocol, BYTE* atr,
              DWORD* atrLength) override;
  LONG GetAttrib(SCARDHANDLE card, DWORD attribute, BYTE* value, DWORD* length) override;

  // The PC/SC failures an input can ask for.
  static const std::vector<LONG>& Failures();

 private:
  // The next answer: from the card (recorded) or from the input.
  LONG Next(const Bytes& command, Bytes* answer);
  bool Present() const { return card_ != nullptr || pos_ < size_; }

  const uint8_t* input_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  CardAnswer card_;
  Bytes recorded_;
  size_t count_ = 0;
  size_t answered_ = 0;
  std::function<void(const Bytes& command)> watcher_;
  SCARDHANDLE next_ = 0x4000;
};

// Writes an answer in the input format.
void AppendAnswer(Bytes& input, const Bytes& answer);
void AppendFailure(Bytes& input, size_t failure);

// The answers of an input in the order a reader gives them.
struct InputAnswer {
  bool failure = false;  // a PC/SC failure instead of an answer
  Bytes bytes;           // the answer's data and status word
};
std::vector<InputAnswer> SplitInput(const Bytes& input);

}  // namespace fuzz
