// The token store: the work on a token's PKCS#15 records, key files and PINs
// that the PKCS#11 entries ask for, run through a token facade. Building a
// record, finding a free one, rewriting one and changing a PIN happen here;
// the entries keep their argument checks, template reading, answers and log
// frame. Every operation sends the same commands, and writes the same log
// lines, in the same order as the entry did when it did this work itself.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "CardData.h"
#include "Global.h"
#include "Tavu5Token.h"

struct CTokenInfo;

// Called once the record of a new object is chosen, before anything is
// written: the caller checks the record number and notes it as the object's
// key ID; false stops the creation there.
using RecordChosen = std::function<bool(uint8_t record)>;

enum class StoreResult {
  Done,
  // The caller's RecordChosen stopped it.
  Stopped,
  // No record could be read or found (creations of private keys).
  RecordsUnreadable,
  NoFreeRecord,
  // The record could not be loaded or written.
  RecordFailed,
  // The key file (or the key record of a secret key) could not be written.
  KeyFailed,
  // The card refused the secret key's length.
  KeyLengthRefused,
  // The symmetric key file is missing, or must be made again while keys
  // live in it.
  KeyFileUnusable,
  // Certificate data longer than a data file's 16-bit offsets can hold.
  TooLarge,
  // The free key records are past the key files the numbering names.
  NoKeyFiles,
  // The object's data do not fit in what is left of its data file; nothing
  // was written.
  NoRoom,
  // The rewritten record would not fit the directory's records (a label or
  // ID too long for them); nothing was written.
  RecordTooLong,
};

// A new data object (DODF record and contents in the public or private data
// file).
struct DataObjectFields {
  DataObjectType Label;
  DataObjectType ObjectId;
  DataObjectType Application;
  DataObjectType Value;
  bool Private = false;
  bool Modifiable = true;
};

// A new certificate (CDF record and the merged certificate data).
struct CertificateFields {
  DataObjectType Label;
  DataObjectType ID;
  DataObjectType Value;
  DataObjectType Issuer;
  DataObjectType Serial;
  DataObjectType Subject;
};

// A new RSA key of modulusBytes bytes: its exponent as the card's key file
// takes it (eight bytes), its modulus, and for a private key either the five
// CRT components (each half the modulus) or the private exponent. A key the
// card generated has only its record fields.
struct RsaKeyFields {
  DataObjectType Label;
  DataObjectType ID;
  unsigned long ModulusBytes = 0;
  unsigned char Exponent[8] = {};
  DataObjectType Modulus;
  bool Crt = true;
  DataObjectType CrtComponents;  // P, Q, DP, DQ, QInv one after the other
  DataObjectType PrivateExponent;
  // The components are given least significant byte first (as the PKCS#12
  // reader keeps them), not in PKCS#11's order.
  bool LeastSignificantFirst = false;
  // Usage bits of the directory record's second key usage byte.
  uint8_t Usage = 0;
  // The flags of a public key's record; a private key's record is always
  // private and modifiable.
  bool Private = false;
  bool Modifiable = true;
};

// The write of an imported key pair with its certificate that failed; the
// caller hears of it before the store takes back what the import wrote.
enum class ImportStep {
  PublicKeyFile,
  KeyFileLink,
  PrivateKeyFile,
  PublicKeyRecord,
  PrivateKeyRecord,
  CertificateRecord,
  ObjectFlags,
};
using ImportFailed = std::function<void(ImportStep)>;

// A new secret key: its directory record fields and the key record.
struct SecretKeyRecordFields {
  DataObjectType Label;
  DataObjectType ID;
  bool Private = true;
  bool Modifiable = true;
  uint8_t Usage = 0;         // second key usage byte
  uint8_t FurtherUsage = 0;  // third key usage byte
  uint8_t Code = 0;          // the card's key type code
  const unsigned char* Key = nullptr;
  uint8_t KeyLength = 0;
};

// What a rewrite of an existing record changes; empty values keep the
// record's own.
struct RecordEdit {
  DataObjectType Label;
  DataObjectType ID;
};

// The changes of a data object: its names and contents, and when given,
// whether it is private (the contents move to the matching data file) and
// modifiable.
struct DataObjectEdit {
  DataObjectType Label;
  DataObjectType Application;
  DataObjectType ObjectId;
  DataObjectType Value;
  std::optional<uint8_t> Private;
  std::optional<uint8_t> Modifiable;
};

// The changes of a secret key record: names, the object's own usage flags
// (the template's values win), private and modifiable flags, and the key type
// code when the card knows one for the key.
struct SecretKeyEdit {
  DataObjectType Label;
  DataObjectType ID;
  // The object's one-byte values of CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
  // CKA_WRAP, CKA_UNWRAP, CKA_VERIFY and CKA_DERIVE, in that order.
  std::optional<uint8_t> Usage[7];
  std::optional<uint8_t> Private;
  std::optional<uint8_t> Modifiable;
  int Code = -1;
};

enum class PinResult {
  Done,
  // The User PIN file cannot be selected.
  PinFileMissing,
  // The SO PIN was not verified (not known, or refused by the card).
  SoNotVerified,
  // The new PIN record could not be written.
  NotWritten,
};

// What C_GetTokenInfo shows of an initialised token's records: the
// TokenInfo's label and manufacturer, the first bytes of the TokenInfo file
// on cards whose label lives there, and the PINs' flags and lengths.
struct TokenDetails {
  static constexpr unsigned long kTokenInfoBytes = 114;
  // 64 KB cards keep the label in the TokenInfo record; the others keep it
  // in the TokenInfo file's first bytes.
  bool LabelInRecord = false;
  DataObjectType Label;
  DataObjectType Manufacturer;
  bool HaveTokenInfoBytes = false;
  unsigned char TokenInfoBytes[kTokenInfoBytes] = {};
  // From the AODF, when it can be selected.
  bool HavePins = false;
  CK_FLAGS PinFlags = 0;
  unsigned long MaxPinLength = 0;
  unsigned long MinPinLength = 0;
};

class CPinCache;

class TokenStore {
 public:
  // The record of a secret key usage attribute: CKA_ENCRYPT, CKA_DECRYPT,
  // CKA_SIGN, CKA_WRAP, CKA_UNWRAP, CKA_VERIFY, CKA_DERIVE.
  static const CK_ATTRIBUTE_TYPE kSecretKeyUsages[7];

  TokenStore(Tavu5TokenClass& facade, CTokenInfo& token) : facade_(facade), token_(token) {}

  // ---- free records ----
  // A free record of a data or certificate directory: 1-based; 0 full; 253
  // and above, the directory could not be read.
  uint8_t FreeDataRecord(const unsigned char* directoryFid);
  // A free record of a key directory from firstRecord on, with the same
  // answers.
  uint8_t FreeKeyRecord(const unsigned char* directoryFid, uint8_t firstRecord);
  // The first record number free in both the public and the private key
  // directory, for a new key pair: a pair across two numbers would share its
  // private key file with the public key file of the older pair of that
  // number, which the loading may take for its partner. 0 when no number is
  // free in both; 253 and above, a directory could not be read. On
  // directories filled evenly it reads what two searches from record 1 read.
  uint8_t FreeKeyPairRecord();
  // Whether any record of the secret key directory is in use (an unreadable
  // one counts).
  bool SecretKeysRecorded();

  // ---- new objects; each searches its record first, and once the object
  // is on the token measures the memory figures again (ObjectRecorded) ----
  StoreResult CreateDataObject(const DataObjectFields& fields, const RecordChosen& chosen);
  // Stops with TooLarge before the data file is read when the names cannot
  // be stored beside the certificate.
  StoreResult CreateCertificate(const CertificateFields& fields, const RecordChosen& chosen);
  StoreResult CreatePublicKey(const RsaKeyFields& fields, const RecordChosen& chosen);
  // The private key takes the record number of a public key with the same
  // modulus and exponent whose private record is still free.
  StoreResult CreatePrivateKey(const RsaKeyFields& fields, const RecordChosen& chosen);
  StoreResult CreateSecretKey(const SecretKeyRecordFields& fields, const RecordChosen& chosen);

  // ---- secret keys and key pairs made by the card or the entries ----
  // SELECT of the symmetric key file, its FCI to *info (which may be null).
  bool SelectSymmetricKeyFile(CardFileInfo* info);
  // The key into record `record` of the symmetric key file, then its
  // directory record: KeyFailed or RecordFailed when a write fails.
  StoreResult StoreSecretKey(uint8_t record, const SecretKeyRecordFields& fields);
  // The directory record that CreateSecretKey and StoreSecretKey write for
  // the key at record k, as a load reads it back (no card command).
  static TokenSecretKeyClass SecretKeyRecord(uint8_t k, const SecretKeyRecordFields& fields);
  // The card's key pair generation into two key files; 1 when done.
  int GenerateKeyPair(unsigned long slot, const unsigned char* publicFid, const unsigned char* privateFid,
                      unsigned short modulusBits, const unsigned char* exponent);
  // The public key file read back; 1 when done.
  int ReadPublicKey(const unsigned char* publicFid, CardKeyData* key);
  // Whether both key files of a record pair exist.
  bool KeyFilesExist(const unsigned char* publicFid, const unsigned char* privateFid);
  // A pair the card generated into the key files of record `record`
  // (FreeKeyPairRecord), recorded whole or not at all: the key files
  // activated, both directory records written without their bits, and one
  // write of the object record flags setting both.
  StoreResult RecordKeyPair(const RsaKeyFields& publicKey, const RsaKeyFields& privateKey, uint8_t record);
  // A key pair with its certificate, written to the first free certificate
  // record and the first record free in both key directories
  // (FreeKeyPairRecord): everything that can refuse it is checked before
  // the first write, and one write of the object record flags after all
  // else makes the three records objects. A write refused with the card
  // present is told to `failed`, then what was written is taken back.
  // RecordsUnreadable when a search fails (or a directory is full while the
  // reader fails), NoFreeRecord, NoKeyFiles, TooLarge and NoRoom before
  // anything is written, KeyFailed or RecordFailed after.
  StoreResult ImportKeyPair(const RsaKeyFields& publicKey, const RsaKeyFields& privateKey,
                            const CertificateFields& certificate, const ImportFailed& failed);

  // ---- vendor requests ----
  // The lengths a PIN's authentication object allows; false when the AODF
  // cannot be selected.
  bool PinLengths(int record, unsigned long* maxLength, unsigned long* minLength);
  // Every object bit set in the object record flags (and the slot cache's
  // copy): the next object load reads every record again. RecordsUnreadable
  // when no flags file can be selected, RecordFailed when it cannot be written.
  StoreResult SetAllObjectFlags();
  // The key that pairs with a key file: direction 0 looks for the public key
  // of private key file keyIndex, any other for the private key of public
  // key file keyIndex. The record number found (0 for none), or -1 (PuKDF)
  // or -2 (PrKDF) when a directory cannot be selected.
  int PairedKey(uint8_t direction, uint8_t keyIndex);

  // ---- deletion ----
  // Empties the object's record in its directory (and frees a data object's
  // or certificate's data). 1 when all is done, kDeletedNotTidied when the
  // object is gone (its bit cleared) but its record or data were left to
  // tidy, anything else when it is still on the token.
  int DeleteObject(const unsigned char* directoryFid, int record);

  // ---- rewrites of an object's record ----
  StoreResult RewriteCertificate(uint8_t record, const RecordEdit& edit, std::optional<uint8_t> isDefault);
  // A public (PuKDF) or private (PrKDF) key record; wrap, when given, sets
  // the public key's wrap usage.
  StoreResult RewriteKey(const unsigned char* directoryFid, uint8_t record, const RecordEdit& edit,
                         std::optional<uint8_t> wrap);
  // The template's one-byte usage values win over the object's.
  StoreResult RewriteSecretKey(uint8_t record, const SecretKeyEdit& edit, const CK_ATTRIBUTE* pTemplate,
                               CK_ULONG count);
  // NoRoom, with nothing changed, when contents of another length or for the
  // other data file do not fit there.
  StoreResult RewriteDataObject(uint8_t record, const DataObjectEdit& edit);

  // ---- PINs ----
  // Flags record 1 read again (into the slot state); false when it could not
  // be read.
  bool ReadTokenInfoFlags();
  // VERIFY of the PIN for a log-in: 1, -100 (blocked), -n (n tries left), 0
  // (failed; the facade's LastReaderResult tells a PC/SC failure). 0 without
  // a VERIFY on a card that an initialisation cut short left (no token). The
  // slot's token information is read anew when the PIN's count of tries may
  // have changed.
  int VerifyPin(uint8_t reference, const unsigned char* pin, unsigned long length);
  // C_InitPIN's card work: the counters moved on (PinAboutToChange), then the
  // User PIN changed from the default PIN, or written under the SO PIN the
  // cache holds from the SO log-in; then the User PIN's authentication object
  // no longer has its initial value.
  PinResult InitUserPin(const unsigned char* pin, unsigned long length, CPinCache& cache);
  // The try limit of the User PIN's record, in both nibbles, for a new User
  // PIN record (the profile's default when the record cannot be read).
  uint8_t UserPinTryLimit();
  // The counters moved on (PinAboutToChange), then a new User PIN record
  // under the SO PIN; *verified gets the SO PIN's VERIFY result.
  PinResult UnblockUserPin(uint8_t limit, const unsigned char* soPin, unsigned long soLength,
                           const unsigned char* newPin, unsigned long newLength, int* verified);

  // ---- token information ----
  // The card's serial number; false when it cannot be read.
  bool SerialNumber(unsigned char serial[6]);
  // The records C_GetTokenInfo builds its answer from, read in one pass.
  void ReadTokenDetails(TokenDetails* details);
  // A new label in the TokenInfo file; RecordsUnreadable when the file
  // cannot be read, RecordFailed when it cannot be written. Its counter
  // moves on, so C_GetTokenInfo answers anew.
  StoreResult SetTokenLabel(const unsigned char* label, unsigned long length);

  // ---- the card's random numbers ----
  // count GET CHALLENGE answers of eight bytes, one after the other.
  void Challenges(unsigned char* out, int count);

  // ---- figures ----
  // The memory figures after an object was recorded: measured and written to
  // flags record 1; when that is cut short, the slot remembers to measure
  // them again (RefreshStaleMemory).
  void ObjectRecorded();
  // The same after an object left the token.
  void ObjectRemoved() { ObjectRecorded(); }
  // Measures the figures again when a write left them stale on this card;
  // writing them moves the token information counter as well.
  void RefreshStaleMemory();
  // Flags record 1 is behind what this card holds (its figures, or a counter
  // a write could not move): the next RefreshStaleMemory writes it again.
  void MarkFiguresStale();

 private:
  friend class PinChange;
  Tavu5Class* Card() const { return facade_.GetCard(); }
  // A PIN is about to be set anew (C_InitPIN, C_SetPIN, the unblock): flags
  // record 1's PIN change counter moves on, then its token information
  // counter, so that other processes drop their log-in and read the PIN
  // flags (the tries the new PIN restores) again, even when the call is cut
  // short after the PIN changed; a call the card then refuses still ends
  // their log-in, which costs their next log-in a VERIFY. This process's
  // log-in outlives it: the slot takes the PIN change counter it wrote as the
  // one it knows, so that its next facade finds no change by another
  // process; the entries that end it do so themselves.
  void PinAboutToChange();
  // A new object's result; when it is on the token, ObjectRecorded.
  StoreResult Recorded(StoreResult result);

  Tavu5TokenClass& facade_;
  CTokenInfo& token_;
};

// A change of the SO (record 1) or User (record 2) PIN by its holder.
class PinChange {
 public:
  // Reads the PIN's authentication object.
  PinChange(TokenStore& store, int record);

  // The lengths the authentication object allows; false when it could not
  // be read.
  bool Limits(uint8_t* minLength, uint8_t* maxLength) const;
  // The counters moved on (TokenStore::PinAboutToChange), then CHANGE
  // REFERENCE DATA: 1, -1 (blocked), -2 (wrong PIN), other failures.
  int Change(uint8_t reference, const unsigned char* oldPin, unsigned long oldLength, const unsigned char* newPin,
             unsigned long newLength);
  // After a change: the PIN in the cache, and the authentication object no
  // longer has its initial value.
  void Changed(CPinCache& cache, const unsigned char* newPin, unsigned long newLength, uint8_t reference);

 private:
  TokenStore& store_;
  int record_;
  bool haveAodf_ = false;
  bool loaded_ = false;
  TokenAODClass pin_;
};
