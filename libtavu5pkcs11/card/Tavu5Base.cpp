/*
 * Holds the reader, card handle, log, token state and card version that the card classes share,
 * and sends commands through the bound reader. Bind must run before any command: Send fails
 * without a reader, and GetVersion probes the card with two commands to tell its type.
 */
#include "Tavu5Base.h"

#include "Debug.h"
#include "Reader.h"

void TavuBaseClass::Bind(ReaderClass* reader, SCARDHANDLE card, DebugClass* log, CTokenInfo* tokenInfo,
                         uint16_t version) {
  pReader = reader;
  hCard = card;
  pDebug = log;
  pTokenInfo = tokenInfo;
  CardVersion = version;
}

DebugClass& TavuBaseClass::Log() const { return pDebug ? *pDebug : dc; }

// Both outputs are zeroed first and filled only when Transmit returns 0, so a failed call never
// leaves a stale status word or length for the caller.
uint32_t TavuBaseClass::Send(const unsigned char* header, const unsigned char* data, unsigned long dataLength,
                             unsigned char* receive, unsigned long* receiveLength, unsigned short* sw) {
  unsigned short status = 0;
  unsigned long length = 0;
  if (sw) *sw = 0;
  if (receiveLength) *receiveLength = 0;
  if (!pReader) return ReaderClass::kIndexError;
  const uint32_t rv = pReader->Transmit(0, header, data, dataLength, receive, &length, &status, pTokenInfo, hCard);
  if (rv == 0) {
    if (sw) *sw = status;
    if (receiveLength) *receiveLength = length;
  }
  return rv;
}

// The first five bytes are the header and the rest is the body. A 5-byte command goes out with no
// body and length 0. Shorter input is refused. The reply lands in a local buffer and is discarded.
uint32_t TavuBaseClass::SendApdu(const unsigned char* apdu, unsigned long length, unsigned short* sw) {
  unsigned char receive[ReaderClass::kReceiveCapacity];
  if (length < 5) return ReaderClass::kIndexError;
  return Send(apdu, length > 5 ? apdu + 5 : nullptr, length - 5, receive, nullptr, sw);
}

uint16_t TavuBaseClass::GetVersion() {
  Log().LOG("TavuBaseClass::GetVersion() - Enter");
  static const unsigned char kProbe[5] = {0x80, 0x14, 0x05, 0x00, 0x00};
  static const unsigned char kChipProbe[5] = {0x80, 0x14, 0x04, 0x00, 0x02};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  uint16_t version = kVersionUnknown;
  // The version is read from the probe's status word itself, compared against the version
  // constants. A 9xxx status that matches neither gives 0, and any other outcome keeps
  // kVersionUnknown.
  if (Send(kProbe, nullptr, 0, receive, nullptr, &sw) == 0 && (sw & 0xF000) == 0x9000) {
    if (sw == kVersion64K) {
      version = kVersion64K;
    } else if (sw != kVersion32K) {
      version = 0;
    } else {
      // Only a card that answers kVersion32K gets the second probe. A 9000 reply to it marks a 32K
      // card on the larger chip.
      const bool onBigChip = Send(kChipProbe, nullptr, 0, receive, nullptr, &sw) == 0 && sw == 0x9000;
      version = onBigChip ? kVersion32KOn64K : kVersion32K;
    }
  }
  Log().LOG("TavuBaseClass::GetVersion() - Exit: Version = ", static_cast<unsigned long>(version));
  return version;
}
