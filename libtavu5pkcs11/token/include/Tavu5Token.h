// Token profiles (what a Tavu5 card looks like as a PKCS#11 token: its files,
// initialisation, memory figures, model name and key sizes) and the token
// facade that every module call builds on the stack.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "CardConnection.h"
#include "Global.h"
#include "Token.h"

class Tavu5Class;
class ReaderClass;
class DebugClass;
struct CTokenInfo;

namespace TokenProfile {
struct Layout;
}

// The card versions the layers above tell apart, as the card reports them
// (the card layer's figures; the facade checks they agree).
namespace CardVersions {
constexpr uint16_t k32K = 0x9520;
constexpr uint16_t k64K = 0x9540;
// A 32 KB card on a 64 KB chip, driven as a 32 KB card.
constexpr uint16_t k32KOn64K = 0x9560;
constexpr uint16_t kUnknown = 0xFFFF;
}  // namespace CardVersions

class Tavu5TokenBaseClass {
 public:
  static constexpr size_t kModelNameSize = 16;

  Tavu5TokenBaseClass() = default;
  Tavu5TokenBaseClass(const Tavu5TokenBaseClass&) = default;
  Tavu5TokenBaseClass& operator=(const Tavu5TokenBaseClass&) = default;

  virtual int IsTokenInitialized();
  virtual uint32_t GetTotalCertificateSize(const unsigned char* directoryFid, const unsigned char* dataFid);
  virtual int GetTokenSizes(unsigned long slot);
  virtual int CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin, DataObjectType* userPin) = 0;
  virtual int InitToken(unsigned long slot, const char* label, const unsigned char* pin, uint8_t pinLength) = 0;
  // Writes the figures into record 1 of the flags file of a new token (the
  // counters as StartFlagsFile wrote them).
  virtual int InitializeFile4129(unsigned long slot);
  // Writes the first records of the flags file an initialisation has just
  // created (the current file): record 2 with the new token's object counter,
  // then record 1 with the card serial and the new token's other counters,
  // the figures 0 until the token's files are all there. The counters are
  // those ReplaceToken set, else the first ones.
  void StartFlagsFile();
  virtual int CreateFile0029();
  // Measures the memory figures from the recorded objects and writes them to
  // flags record 1; false when either step failed.
  virtual bool UpdateTokenInfoMemory();
  virtual void GetTokenInfoPriPubMemory(CK_TOKEN_INFO* info);
  // A constant 16-character model name, blank-padded and NUL-terminated.
  virtual const char* GetTokenName(const char* readerName) = 0;
  virtual bool IsPukSizeValid(unsigned long modulusBytes) = 0;
  // RSA with the keys of the security environment the caller has set. The
  // mechanism and the two bytes are not used. *outLen is the size of out on
  // entry and the length produced on return. Results are the card command's:
  // 1, 0, -1 (out too short, needed length stored) or a PC/SC code. The
  // caller's input is never changed.
  virtual int AsymmetricEncrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2,
                                const unsigned char* in, unsigned long inLen, unsigned char* out,
                                unsigned long* outLen) = 0;
  virtual int AsymmetricDecrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2,
                                const unsigned char* in, unsigned long inLen, unsigned char* out,
                                unsigned long* outLen) = 0;
  // Pads the data to a type 1 block of *outLen bytes (the modulus length) and
  // applies the private key.
  virtual int AsymmetricSign(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2,
                             const unsigned char* in, unsigned long inLen, unsigned char* out,
                             unsigned long* outLen) = 0;
  // Verification runs on the host; always 0.
  virtual int AsymmetricVerify(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2,
                               const unsigned char* in, unsigned long inLen, unsigned char* out,
                               unsigned long* outLen) = 0;
  // Signs exactly 20 bytes with the private key file keyFileRef (2 FID bytes).
  virtual int AsymmetricSignRecover(const unsigned char* in, unsigned long inLen, unsigned char* out,
                                    unsigned long* outLen, const unsigned char* keyFileRef) = 0;

  // Whether "kelvane" (any case) starts within the first 64 characters.
  static bool IsKelvane(const char* readerName);
  // Every initialisation activates the SO PIN file last: while the card
  // holds it in its creation or initialisation state, the card holds what an
  // initialisation cut short left, which is no token whatever other files it
  // holds. False then, and when the card does not answer; true when the file
  // is activated or the card has none (a token made otherwise). Leaves DF 4100
  // selected.
  bool IsInitialisationFinished();

  Tavu5Class* Card = nullptr;
  uint64_t DataFileSize = 0;
  uint64_t CertificateFileSize = 0;
  uint64_t PrivateKeyRecordSize = 0;
  uint64_t KeyPairCount = 0;
  uint64_t DataObjectCount = 0;
  uint64_t DataObjectCount64 = 0;
  uint64_t SecretKeyRecordCount = 0;
  uint64_t SecretKeyRecordSize = 0;
  uint64_t FreePublicMemory = 0;
  uint64_t FreePrivateMemory = 0;
  uint64_t TotalPublicMemory = 0;
  uint64_t TotalPrivateMemory = 0;
  // Parameters of the vendor initialisation (filled by its entry).
  char* Label = nullptr;
  char* UserPin = nullptr;
  uint8_t UserPinErrorLimit = 0;
  uint8_t UserPinMaxLen = 0;
  uint8_t UserPinMinLen = 0;
  char* SoPin = nullptr;
  uint8_t SoPinErrorLimit = 0;
  uint8_t SoPinMaxLen = 0;
  uint8_t SoPinMinLen = 0;
  uint8_t MaxKeyPairs = 0;
  // Set by the initialisation to objects on its own stack, read only by the
  // file creation it calls.
  TokenCIAClass* TokenInfoObject = nullptr;
  TokenDIRClass* DirObject = nullptr;
  TokenAODClass* SoPinObject = nullptr;
  TokenAODClass* UserPinObject = nullptr;
  // Set by the file creation once the card took its last activation: the
  // card then holds the whole new token.
  bool InitialisationComplete = false;

 protected:
  ~Tavu5TokenBaseClass() = default;
  // The standard initialisation and file creation of a profile layout.
  int StandardInitToken(const TokenProfile::Layout& layout, unsigned long slot, const char* label,
                        const unsigned char* pin, uint8_t pinLength);
  int StandardCreatePKCSFiles(const TokenProfile::Layout& layout, unsigned long slot, bool clearCard,
                              DataObjectType* soPin, DataObjectType* userPin);
  DebugClass& Log() const;
};

class Tavu5Token_32_Class : public Tavu5TokenBaseClass {
 public:
  int CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin, DataObjectType* userPin) override;
  int InitToken(unsigned long slot, const char* label, const unsigned char* pin, uint8_t pinLength) override;
  const char* GetTokenName(const char* readerName) override;
  bool IsPukSizeValid(unsigned long modulusBytes) override;
  int AsymmetricEncrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                        unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricDecrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                        unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricSign(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                     unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricVerify(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                       unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricSignRecover(const unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen,
                            const unsigned char* keyFileRef) override;
};

class Tavu5Token_64_Class : public Tavu5TokenBaseClass {
 public:
  int CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin, DataObjectType* userPin) override;
  int InitToken(unsigned long slot, const char* label, const unsigned char* pin, uint8_t pinLength) override;
  const char* GetTokenName(const char* readerName) override;
  bool IsPukSizeValid(unsigned long modulusBytes) override;
  int AsymmetricEncrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                        unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricDecrypt(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                        unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricSign(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                     unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricVerify(CK_MECHANISM_TYPE mechanism, uint8_t unused1, uint8_t unused2, const unsigned char* in,
                       unsigned long inLen, unsigned char* out, unsigned long* outLen) override;
  int AsymmetricSignRecover(const unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen,
                            const unsigned char* keyFileRef) override;
};

// A 64 KB card carrying the RX7 profile. Built only by the initialisation
// entries, as a copy of the fields of the profile the facade chose.
class Tavu5Token_RX7_Class : public Tavu5Token_64_Class {
 public:
  Tavu5Token_RX7_Class() = default;
  explicit Tavu5Token_RX7_Class(const Tavu5TokenBaseClass& chosen) { Tavu5TokenBaseClass::operator=(chosen); }

  int CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin, DataObjectType* userPin) override;
  int InitToken(unsigned long slot, const char* label, const unsigned char* pin, uint8_t pinLength) override;
};

// The short-lived object through which a module call reaches a card: checks
// the card is still the slot's card, binds the card object and profile of its
// size, tells RX7 cards apart, refreshes the slot cache and, when asked,
// holds a PC/SC transaction for its lifetime. It borrows the card handle: the
// connection it comes from (a session's, or one the caller opened) outlives it
// and is released by its owner.
class Tavu5TokenClass {
 public:
  enum class Transaction { None, Held };

  Tavu5TokenClass(ReaderClass* reader, SCARDHANDLE card, DebugClass* log, CTokenInfo* tokenInfo,
                  Transaction transaction, uint16_t forcedVersion = 0);
  Tavu5TokenClass(const CardConnection& connection, DebugClass* log, CTokenInfo* tokenInfo, Transaction transaction,
                  uint16_t forcedVersion = 0)
      : Tavu5TokenClass(connection.Reader(), connection.Handle(), log, tokenInfo, transaction, forcedVersion) {}
  ~Tavu5TokenClass();
  Tavu5TokenClass(const Tavu5TokenClass&) = delete;
  Tavu5TokenClass& operator=(const Tavu5TokenClass&) = delete;

  Tavu5Class* GetCard() const { return Card; }
  Tavu5TokenBaseClass* GetToken() const { return Token; }
  bool IsRX7() const { return RX7 != 0; }
  // Whether this facade read both flags records from the card: the slot's
  // TokenInfoFlags and ObjectRecordFlags are the card's as it holds them now.
  bool FlagsRead() const { return flagsRead_; }
  bool TransactionBegun() const { return transaction_ && transaction_->Begun(); }
  // The PC/SC result of the reader's last call.
  LONG LastReaderResult() const;
  // The card's cipher under the security environment set last, in one
  // command: *produced is the capacity on entry. 1 when done.
  int Encipher(const unsigned char* in, unsigned long length, unsigned char* out, unsigned long* produced,
               bool encrypt);
  // MANAGE SECURITY ENVIRONMENT SET of one control reference template (tag,
  // length, value bytes) on the card; *sw gets the card's status word. 1 when
  // the card accepted it.
  int SetSecurityEnvironment(const unsigned char* crt, unsigned short* sw);
  // What the card needs before a retry when its environment memory is full:
  // a selection that leaves no file selected.
  void ClearSecurityEnvironment();

 private:
  void MultiApplicationFix();

  // Both card objects, of which the constructor binds one; kept out of this
  // header so that its users see no card commands.
  struct Cards;
  std::unique_ptr<Cards> cards_;
  Tavu5Token_32_Class Token32;
  Tavu5Token_64_Class Token64;
  uint8_t RX7 = 0;
  bool flagsRead_ = false;
  Tavu5Class* Card = nullptr;
  Tavu5TokenBaseClass* Token = nullptr;

  ReaderClass* reader_;
  DebugClass* log_;
  CTokenInfo* tokenInfo_;
  // Ends after the destructor's last command.
  std::optional<CardTransaction> transaction_;
};
