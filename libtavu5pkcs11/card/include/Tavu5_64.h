// Tavu5_64_Class: the 64 KB card (version 0x9540), with the secure messaging
// that the RX7 profile needs for its key files. Key components are kept most
// significant byte first on this card.
#pragma once

#include "Tavu5.h"

class Tavu5_64_Class : public Tavu5Class {
 public:
  static constexpr size_t kSmKeySize = 16;

  Tavu5_64_Class() : Tavu5Class(kVersion64K) {}
  ~Tavu5_64_Class() override;
  Tavu5_64_Class(const Tavu5_64_Class&) = delete;
  Tavu5_64_Class& operator=(const Tavu5_64_Class&) = delete;

  int GenerateKeyPair(unsigned long readerIndex, const unsigned char* firstFid, const unsigned char* secondFid,
                      unsigned short modulusBits, const unsigned char* exponent) override;
  int RunPatch(int readerIndex, bool enableClear) override;
  int ClearCard(bool unused, bool enableSwitch) override;
  // Sends the real clear command: on a card that allows clearing, the check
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

  // ---- secure messaging (two-key triple DES, CBC, 4-byte MAC) ----
  void SetSecureMessagingKeys(const unsigned char* encKey, const unsigned char* macKey);
  // Wraps a plain APDU (header with Lc, then data); the output must hold the
  // data length + 32 bytes. Returns the wrapped length, 0 on failure.
  unsigned long ConvertToSM(const unsigned char* apdu, unsigned long length, bool unused, unsigned char* out,
                            unsigned long outSize);
  // Checks the MAC of an answer 99 02 SW1 SW2 8E 04 MAC; stores the inner SW
  // as the reader's last SW when it is valid.
  int ValidateSMResponse(const unsigned char* answer, unsigned long length);
  int SM_WriteRecord(uint8_t record, unsigned long length, const unsigned char* data);
  int SM_PutKey(uint16_t offset, unsigned long length, const unsigned char* data);
  // Authenticates the card and this module to each other with the ENC and
  // MAC keys set here, which the card holds as the two-key triple DES key
  // records of the key record file of its current DF under the two
  // references, and derives session keys from both challenges into the two
  // 16-byte buffers (zeroed unless it succeeds). The exchange is described in
  // MutualAuthentication.cpp. Secure messaging keeps its keys. 1 or 0.
  int MutualAuthenticate(uint8_t encKeyReference, uint8_t macKeyReference, unsigned char* sessionEncKey,
                         unsigned char* sessionMacKey);

  uint8_t SSC[8] = {};
  uint8_t HostChallenge[8] = {};
  uint8_t ENCKey[kSmKeySize] = {};
  uint8_t MACKey[kSmKeySize] = {};
  uint8_t LastSMHeader[4] = {};

 private:
  bool StartSecureWrite();
  // One wrapped command and the check of its answer.
  int SecureExchange(const unsigned char* plain, unsigned long length, bool putKeyChunk);
  void CountSSC();
  int WriteKey(uint16_t offset, unsigned long length, const unsigned char* data, bool chain, bool secure);
};
