// Tavu5_32_Class: the 32 KB card (version 0x9520, also 0x9560 and every
// version other than 0x9540). Key components are kept least significant
// byte first on this card.
#pragma once

#include "Tavu5.h"

class Tavu5_32_Class : public Tavu5Class {
 public:
  Tavu5_32_Class() : Tavu5Class(kVersion32K) {}

  int GenerateKeyPair(unsigned long readerIndex, const unsigned char* firstFid, const unsigned char* secondFid,
                      unsigned short modulusBits, const unsigned char* exponent) override;
  // The card-OS patch itself is not sent (its bytes are not ours); the resets
  // and switch writes around it are.
  int RunPatch(int readerIndex, bool enableClear) override;
  int ClearCard(bool unused, bool enableSwitch) override;
  // Sends the real clear commands: on a card that allows clearing, the check
  // itself wipes the card.
  int CheckClearCard() override;
  int Test(int value) override;
  int ReadPukRecord(const unsigned char* fid, KeyDataType* key, bool callerLittleEndian) override;
  int WritePukRecord(const unsigned char* fid, KeyDataType* key, uint8_t secureMessaging,
                     bool callerLittleEndian) override;
  int WritePinRecord(uint8_t record, uint8_t reference, uint8_t limit, const unsigned char* pin, uint8_t pinLength,
                     uint8_t sixth, const unsigned char* secondCode, uint8_t secondLength) override;
  int WriteKeyRecord(uint8_t record, uint8_t keyId, uint8_t keyInfo, uint8_t further, uint16_t counter,
                     const unsigned char* key, uint8_t keyLength, uint8_t keyType, bool secureMessaging) override;
  int TokenSign(const unsigned char* in, unsigned long inLength, unsigned char* out, unsigned long* outLength,
                bool direction, bool chaining, const unsigned char* firstMse, const unsigned char* secondMse) override;
};
