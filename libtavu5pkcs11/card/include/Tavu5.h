// Tavu5Class: the Tavu5 card command set, one method per card command. The
// commands that differ between the 32 KB and the 64 KB card are virtual
// (Tavu5_32_Class, Tavu5_64_Class). Results: 1 success, 0 failure; the PIN
// commands add -100 (blocked), -n (n tries left), -1 and -2 (change refused).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "CardData.h"
#include "Global.h"
#include "Tavu5Base.h"

class CPinCache;

class Tavu5Class : public TavuBaseClass {
 public:
  // Data longer than this goes to the card in several commands.
  static constexpr unsigned long kChunk = 128;

  // The shapes of a file's control information and of a key file's contents
  // (CardData.h), which the layers above read without the commands.
  using FileInfoType = CardFileInfo;
  using KeyDataType = CardKeyData;

  using TavuBaseClass::TavuBaseClass;
  virtual ~Tavu5Class() = default;

  // ---- operations that differ between the card sizes ----
  virtual int GenerateKeyPair(unsigned long readerIndex, const unsigned char* firstFid,
                              const unsigned char* secondFid, unsigned short modulusBits,
                              const unsigned char* exponent);
  virtual int RunPatch(int readerIndex, bool enableClear);
  virtual int ClearCard(bool unused, bool enableSwitch);
  virtual int CheckClearCard();
  virtual int Test(int value);
  virtual int ReadPukRecord(const unsigned char* fid, KeyDataType* key, bool callerLittleEndian);
  virtual int WritePukRecord(const unsigned char* fid, KeyDataType* key, uint8_t secureMessaging,
                             bool callerLittleEndian);
  virtual int WritePinRecord(uint8_t record, uint8_t reference, uint8_t limit, const unsigned char* pin,
                             uint8_t pinLength, uint8_t sixth, const unsigned char* secondCode,
                             uint8_t secondLength);
  virtual int WriteKeyRecord(uint8_t record, uint8_t keyId, uint8_t keyInfo, uint8_t further, uint16_t counter,
                             const unsigned char* key, uint8_t keyLength, uint8_t keyType, bool secureMessaging);
  virtual int TokenSign(const unsigned char* in, unsigned long inLength, unsigned char* out,
                        unsigned long* outLength, bool direction, bool chaining, const unsigned char* firstMse,
                        const unsigned char* secondMse);

  // ---- common commands ----
  int RunAPDU(const unsigned char* apdu, unsigned long length);
  int GetSerialNumber(unsigned char* serial);
  // Le = length (1..256). 6A88 counts as success with nothing copied. The
  // number of bytes copied goes to received when given. With waiting given, a
  // piece answered 61xx counts as success too, and waiting gets the bytes the
  // card announces for the next GET RESPONSE (0 once it answered 9000).
  int GetResponse(unsigned long length, unsigned char* out, unsigned long* received = nullptr,
                  unsigned long* waiting = nullptr);
  int GetChallenge(unsigned char* challenge);
  int CreateFile(const FileInfoType* info);
  int SelectFile(const unsigned char* fid, FileInfoType* info = nullptr);
  void SelectFileError();
  void ReselectFile4100(bool force);
  int ReadBinary(uint16_t offset, unsigned long length, unsigned char* out);
  int WriteBinary(uint16_t offset, unsigned long length, const unsigned char* data);
  int ReadRecord(uint8_t record, unsigned long length, unsigned char* out, uint8_t sfi = 0);
  int WriteRecord(uint8_t record, unsigned long length, const unsigned char* data);
  int ActivateFile(const unsigned char* fid);
  int DeleteFile(const unsigned char* fid);
  int MSEset(const unsigned char* header, const unsigned char* data, unsigned long length, unsigned short* sw);
  int VerifyPIN(uint8_t reference, const unsigned char* pin, unsigned long length);
  int VerifyPIN(uint8_t reference, CPinCache* cache, unsigned long length);
  int ChangeCode(uint8_t reference, const unsigned char* oldPin, unsigned long oldLength,
                 const unsigned char* newPin, unsigned long newLength);
  // On-card RSA or secret-key operation. *outLength is the capacity on entry.
  // Returns 1, 0, -1 (buffer too small, needed length stored) or a PC/SC code.
  int Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out, unsigned long* outLength,
              bool direction, bool chaining, const unsigned char* firstMse, const unsigned char* secondMse);
  // *outLength is the capacity on entry and the signature length on return.
  int SignHashedData(const unsigned char* hash, unsigned char* out, unsigned long* outLength,
                     const unsigned char* keyFid);
  int GetKey(uint16_t offset, unsigned long length, unsigned char* out);
  int PutKey(uint16_t offset, unsigned long length, const unsigned char* data, bool chain);
  // The card's SHA-1 of the data (any length, 0 too) into out (20 bytes).
  int SHA1Hash(const unsigned char* data, unsigned long length, unsigned char* out);
  // The 20 bytes the card recovers from a signature (data, as long as the
  // modulus) with the public part of the key in the key file: what
  // SignHashedData signed. 0 when the signature does not verify.
  int VerifySign(const unsigned char* data, unsigned long length, unsigned char* out, const unsigned char* keyFid);
  int GetMemorySize() { return 0; }
  // Checks that the card answers across a new connection: GET CHALLENGE and
  // SELECT 3F00, 4100, 5032 on a connection of its own to the reader, then
  // the same selects and GET CHALLENGE again after disconnecting and
  // connecting once more. The connection is released on every path and this
  // object's handle given back; the caller holds no PC/SC transaction on the
  // card meanwhile. 1 when every command was answered as expected.
  int TestRunAPDU(unsigned long readerIndex);

  // ---- flags file records and the slot cache ----
  // Reads both flags records from the card into the token state and the slot
  // cache. *noFlags (when given) is set when the card answered that it holds
  // no written flags file: neither file is there, or record 1 holds nothing.
  bool CreateSlotCacheRecords(bool* noFlags = nullptr);
  bool ReadSlotCacheRecords(unsigned char* records);
  void WriteSlotCacheRecords(const unsigned char* records);
  int GetTokenInfoFlags();
  bool GetObjectRecordFlags();
  bool UpdateTokenInfoFlags(int mode, const unsigned char* memory);
  int UpdateObjectRecordFlags(unsigned int bitmapOffset, unsigned int record, bool set);
  // One record's bit: the bitmap's byte offset in flags record 2 and the record.
  struct RecordBit {
    unsigned int bitmapOffset;
    unsigned int record;
  };
  // Sets or clears the bits of all the records with one write of flags record
  // 2 (its counter goes up once), so that objects that belong together appear
  // or go together. 1 or 0.
  int UpdateObjectRecordFlags(std::initializer_list<RecordBit> records, bool set);

 protected:
  // SELECT of EF 4129, else EF 0029.
  bool SelectFlagsFile();
  // Shared tail of Encrypt and TokenSign: chunks with CLA 10, last with CLA 00.
  int PerformSecurityOperation(const char* name, uint8_t p1, uint8_t p2, const unsigned char* in,
                               unsigned long inLength, unsigned char* out, unsigned long* outLength,
                               bool fetchAll);
  int RunSimple(const char* name, const unsigned char* header, const unsigned char* data, unsigned long length);
  // MSE SET, then the data in PERFORM SECURITY OPERATION commands of P1 90
  // (a hash code in the answer) and P2 `dataKind`, and the 20-byte answer.
  int HashCodeOperation(const char* name, const unsigned char* mseHeader, const unsigned char* mse, uint8_t dataKind,
                        const unsigned char* data, unsigned long length, unsigned char* out);
  // Fetches an answer the card announced with 61xx, one GET RESPONSE per piece
  // for as long as the card says more is waiting, into out at *outLength
  // (advanced per piece). 1 when all is fetched; 0 when a GET RESPONSE
  // failed; -1 when the next piece would pass capacity, with *waiting left at
  // its announced length.
  int FetchAnnounced(unsigned long* waiting, unsigned char* out, unsigned long capacity, unsigned long* outLength);
};
