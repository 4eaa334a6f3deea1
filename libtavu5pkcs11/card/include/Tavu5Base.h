// TavuBaseClass: the binding of a card command object to one card (reader,
// handle, log, slot state) and the card version probe.
#pragma once

#include <cstdint>

#include "PcscApi.h"

class ReaderClass;
class DebugClass;
struct CTokenInfo;

class TavuBaseClass {
 public:
  static constexpr uint16_t kVersion32K = 0x9520;
  static constexpr uint16_t kVersion64K = 0x9540;
  // A 32 KB card on a 64 KB chip, driven with the 32 KB classes.
  static constexpr uint16_t kVersion32KOn64K = 0x9560;
  static constexpr uint16_t kVersionUnknown = 0xFFFF;

  TavuBaseClass() = default;
  explicit TavuBaseClass(uint16_t version) : CardVersion(version) {}

  void Bind(ReaderClass* reader, SCARDHANDLE card, DebugClass* log, CTokenInfo* tokenInfo, uint16_t version);
  bool IsBound() const { return pReader != nullptr; }

  // GET CARD INFO 80 14 05 00 00 (and 80 14 04 00 02 for a 9520 answer).
  uint16_t GetVersion();

  SCARDHANDLE hCard = 0;
  ReaderClass* pReader = nullptr;
  DebugClass* pDebug = nullptr;
  CTokenInfo* pTokenInfo = nullptr;
  uint16_t CardVersion = 0;

 protected:
  // One command through the reader (index 0 with our own handle). The
  // receive buffer, when given, must hold ReaderClass::kReceiveCapacity bytes.
  // sw is set to 0 when the transmission failed.
  uint32_t Send(const unsigned char* header, const unsigned char* data, unsigned long dataLength,
                unsigned char* receive, unsigned long* receiveLength, unsigned short* sw);
  // A complete command given as bytes (header, then data).
  uint32_t SendApdu(const unsigned char* apdu, unsigned long length, unsigned short* sw);
  DebugClass& Log() const;
};
