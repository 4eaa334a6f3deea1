// Loading a slot's token objects from the card's directory files, and the
// refresh rule in front of it.
#include "LoadTokenObjects.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CardImage.h"
#include "Debug.h"
#include "HeldSecretKey.h"
#include "Object.h"
#include "SlotCache.h"
#include "Tavu5.h"
#include "Tavu5Token.h"
#include "Tavu5Token/KeyFiles.h"
#include "TokenFlags.h"
#include "TokenState.h"
#include "VexaPkcs11.h"

namespace {

constexpr size_t kFlagsBytes = 12;
using flagsrecord::kObjectCounter;
using flagsrecord::kSerial;
constexpr uint8_t kCounterUnknown = 0xFF;
constexpr unsigned char kFlags4129[2] = {0x41, 0x29};
constexpr unsigned char kFlags0029[2] = {0x00, 0x29};

// ObjectFlags flags byte and KeyUsage bits of the records.
using TokenRecords::kFlagDefaultCertificate;
using TokenRecords::kFlagModifiable;
using TokenRecords::kFlagPrivate;
using TokenRecords::kUseDecrypt;
using TokenRecords::kUseDerive;
using TokenRecords::kUseEncrypt;
using TokenRecords::kUseSign;
using TokenRecords::kUseSignRecover;
using TokenRecords::kUseUnwrap;
using TokenRecords::kUseVerify;
using TokenRecords::kUseVerifyRecover;
using TokenRecords::kUseWrap;

enum class Kind { Data, Secret, Certificate, Public, Private };

// One directory file: its bitmap in flags record 2 and its log lines.
struct Directory {
  Kind kind;
  const unsigned char* fid;
  unsigned offset;
  unsigned width;  // bitmap bytes
  const char* loading;
  const char* none;
};

const Directory kDirectories[] = {
    {Kind::Data, TokenRecords::kDODF, 8, 3, "Loading Data Objects...", "No Data Objects to Load..."},
    {Kind::Secret, TokenRecords::kSKDF, 6, 2, "Loading Secret Keys Objects...", "No SecretKey Objects to Load..."},
    {Kind::Certificate, TokenRecords::kCDF, 0, 2, "Loading Certificates Objects...",
     "No Certificate Objects to Load..."},
    {Kind::Public, TokenRecords::kPuKDF, 2, 2, "Loading Public Key Objects...", "No Public Key Objects to Load..."},
    {Kind::Private, TokenRecords::kPrKDF, 4, 2, "Loading Private Key Objects...",
     "No Private Key Objects to Load..."},
};

uint32_t Bitmap(const uint8_t* flags, const Directory& dir) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < dir.width; ++i) bits |= static_cast<uint32_t>(flags[dir.offset + i]) << (8 * i);
  return bits;
}

void PutBitmap(uint8_t* flags, const Directory& dir, uint32_t bits) {
  for (unsigned i = 0; i < dir.width; ++i) flags[dir.offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Builds one object's attribute list in table order.
class Attributes {
 public:
  explicit Attributes(CCK_Attribute_List& list) : list_(list) {}

  void Bool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL byte = value ? CK_TRUE : CK_FALSE;
    Bytes(type, &byte, 1);
  }
  void Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { Bytes(type, &value, sizeof(value)); }
  void Byte(CK_ATTRIBUTE_TYPE type, uint8_t value) { Bytes(type, &value, 1); }
  void Value(CK_ATTRIBUTE_TYPE type, const DataObjectType& value) { Bytes(type, value.Value, value.Length); }
  void Bytes(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    CK_ATTRIBUTE attribute{type, const_cast<void*>(bytes), bytes ? length : 0};
    list_.Add(&attribute);
  }

 private:
  CCK_Attribute_List& list_;
};

// The attributes every token object starts with.
void AddHead(Attributes& a, CK_OBJECT_CLASS objectClass, const DataObjectType& label, const DataObjectType& id,
             int record) {
  a.Bool(CKA_TOKEN, true);
  a.Ulong(CKA_CLASS, objectClass);
  a.Value(CKA_LABEL, label);
  a.Value(CKA_ID, id);
  a.Byte(CKA_KEY_ID, static_cast<uint8_t>(record));
}

// Where a token object is recorded: its class names the directory file, its
// key ID the record.
using Place = std::pair<CK_OBJECT_CLASS, uint8_t>;

CK_ULONG UlongOf(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  const auto node = object.AttributeList.GetAttribute(type);
  if (!node || !node->value || node->length != sizeof(CK_ULONG)) return fallback;
  CK_ULONG value = 0;
  std::memcpy(&value, node->value.get(), sizeof(value));
  return value;
}

bool PlaceOf(const CK_OBJECT& object, Place* place) {
  const auto keyId = object.AttributeList.GetAttribute(CKA_KEY_ID);
  if (!keyId || !keyId->value || keyId->length < 1) return false;
  CK_OBJECT_CLASS objectClass = UlongOf(object, CKA_CLASS, ~CK_OBJECT_CLASS{0});
  // A secret key made on the token from a template without a class still
  // sits in the secret key directory.
  if (objectClass > CKO_SECRET_KEY) {
    const CK_KEY_TYPE type = UlongOf(object, CKA_KEY_TYPE, ~CK_KEY_TYPE{0});
    if (type != CKK_DES && type != CKK_DES2 && type != CKK_DES3 && type != CKK_AES) return false;
    objectClass = CKO_SECRET_KEY;
  }
  *place = {objectClass, keyId->value[0]};
  return true;
}

// A public key a load listed, as its record and key file tell it: a private
// key's partner is chosen among them.
struct ListedPublicKey {
  uint8_t keyFile[2];
  // The private key file that the key file's header names.
  uint8_t linkedFile[2];
  DataObjectType label;
  DataObjectType id;
  uint8_t modulusLength[2];
  unsigned char exponent[3];
  DataObjectType modulus;
};

uint16_t FileId(const uint8_t* fid) { return static_cast<uint16_t>(fid[0] << 8 | fid[1]); }

bool SameBytes(const DataObjectType& a, const DataObjectType& b) {
  return a.Length == b.Length && (a.Length == 0 || std::memcmp(a.Value, b.Value, a.Length) == 0);
}

// How much a public key record tells alike with a private key's: the two
// records of one pair always tell one modulus length, and mostly one ID; a
// caller may have given them different labels.
int Likeness(const TokenKeyClass& privateKey, const ListedPublicKey& publicKey) {
  const bool length = std::memcmp(privateKey.ModulusLength, publicKey.modulusLength, 2) == 0;
  return (length ? 4 : 0) + (SameBytes(privateKey.ID, publicKey.id) ? 2 : 0) +
         (SameBytes(privateKey.Label, publicKey.label) ? 1 : 0);
}

// This process's own writes as a load finds them: the current run, and
// whether no other process wrote since the last of them.
struct OwnWrites {
  uint32_t run;
  bool alone;
};

// One slot's load: the card, the slot's list and what the walk has found.
// Objects the list held before keep their handles where the record in their
// place still holds them (StillTheObject); they only get their attributes
// anew.
class Loader {
 public:
  Loader(Tavu5Class* card, CCK_Object_List& list, DebugClass& log, LastLoad& last, const uint8_t* serial,
         OwnWrites own)
      : card_(card), list_(list), log_(log), last_(last), serial_(serial), own_(own) {}
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Takes the list's objects out of it, to be found again by place.
  void TakePrevious();
  // Frees the earlier objects no record named in this load: they are gone.
  void DropUnseen();

  // Walks one directory whose bitmap says it holds objects.
  CK_RV LoadDirectory(const Directory& dir, uint32_t bitmap, uint32_t& found);

 private:
  // 1 loaded (object made or not), -1 empty record, 0 failure.
  int LoadRecord(const Directory& dir, int record, uint8_t recordLength);
  int LoadDataObject(const Directory& dir, int record);
  int LoadCertificate(const Directory& dir, int record);
  int LoadSecretKey(int record, uint8_t recordLength);
  int LoadPublicKey(const Directory& dir, int record, uint8_t recordLength);
  int LoadPrivateKey(const Directory& dir, int record, uint8_t recordLength);
  // Reads a public key file; remembers the length of the modulus read.
  int ReadPublicKey(const unsigned char* fid, Tavu5Class::KeyDataType& key);
  // The listed public key to take for the private key's partner in place of
  // public key file `index`, the first that names the private key's file; null
  // to take that one.
  const ListedPublicKey* OtherPartner(const TokenKeyClass& privateKey, int index) const;
  // Lists what a record holds: the earlier object of its place when the
  // record still holds it, with these attributes; otherwise a new object
  // under a new handle, and the earlier one is freed (its handle ends).
  void Settle(CK_OBJECT_CLASS objectClass, int record, CCK_Attribute_List&& attributes);

  Tavu5Class* card_;
  CCK_Object_List& list_;
  DebugClass& log_;
  LastLoad& last_;
  const uint8_t* serial_;
  const OwnWrites own_;
  std::map<Place, CK_OBJECT*> previous_;
  // A private key without its public partner gets a zero modulus as long as
  // the last one read in this load.
  uint32_t lastModulusLength_ = 0;
  std::vector<ListedPublicKey> publicKeys_;
};

Loader::~Loader() {
  // A load that stopped early has not seen every record: what it did not
  // reach may still be on the card, so it stays listed under its handle.
  for (const auto& entry : previous_) list_.Add(entry.second->Handle);
  std::memcpy(last_.serial, serial_, sizeof(last_.serial));
  last_.handles.clear();
  for (const CK_OBJECT* object : list_.Objects()) last_.handles.insert(object->Handle);
}

void Loader::TakePrevious() {
  const bool sameCard = std::memcmp(last_.serial, serial_, sizeof(last_.serial)) == 0;
  std::list<CK_OBJECT*> old = list_.Objects();
  list_.EmptyList();
  for (CK_OBJECT* object : old) {
    Place place;
    const bool otherCard = !sameCard && last_.handles.count(object->Handle) != 0;
    if (otherCard || !PlaceOf(*object, &place)) {
      delete object;
      continue;
    }
    // Two objects of one place: the later one was written since.
    CK_OBJECT*& kept = previous_[place];
    delete kept;
    kept = object;
  }
}

void Loader::DropUnseen() {
  for (const auto& entry : previous_) delete entry.second;
  previous_.clear();
}

void Loader::Settle(CK_OBJECT_CLASS objectClass, int record, CCK_Attribute_List&& attributes) {
  std::vector<unsigned char> image = TokenObjectImage(attributes);
  CK_OBJECT* object = nullptr;
  const auto it = previous_.find(Place{objectClass, static_cast<uint8_t>(record)});
  if (it != previous_.end()) {
    CK_OBJECT* earlier = it->second;
    previous_.erase(it);
    if (StillTheObject(*earlier, ReadAtPlace{attributes, image, own_.run, own_.alone})) {
      object = earlier;
      // Kept by its record after another process's change.
      if (!own_.alone) MarkForCardCheck(*object);
    } else {
      delete earlier;
    }
  }
  if (!object) object = CK_OBJECT::Create();
  object->AttributeList = std::move(attributes);
  object->Known.loaded = std::move(image);
  object->Known.writtenRun = 0;
  list_.Add(object->Handle);
}

int Loader::ReadPublicKey(const unsigned char* fid, Tavu5Class::KeyDataType& key) {
  const int result = card_->ReadPukRecord(fid, &key, false);
  if (key.Public.N.Length != 0) lastModulusLength_ = key.Public.N.Length;
  return result;
}

int Loader::LoadDataObject(const Directory& dir, int record) {
  TokenCertificateClass rec(card_);
  DataObjectType data;
  const int result = rec.LoadFromCard(dir.fid, record, 0, &data);
  if (result != 1) return result;
  const uint8_t flags = rec.ObjectFlags[1];
  CCK_Attribute_List attributes;
  Attributes a(attributes);
  AddHead(a, CKO_DATA, rec.Label, rec.ID, record);
  a.Bool(CKA_EXTRACTABLE, true);
  a.Bool(CKA_SENSITIVE, false);
  a.Bool(CKA_PRIVATE, flags & kFlagPrivate);
  a.Bool(CKA_MODIFIABLE, flags & kFlagModifiable);
  a.Value(CKA_APPLICATION, rec.Application);
  a.Value(CKA_OBJECT_ID, rec.ID);
  a.Value(CKA_VALUE, data);
  Settle(CKO_DATA, record, std::move(attributes));
  return 1;
}

int Loader::LoadCertificate(const Directory& dir, int record) {
  TokenCertificateClass rec(card_);
  DataObjectType stored;
  const int result = rec.LoadFromCard(dir.fid, record, 0, &stored);
  if (result != 1) return result;
  // Data that do not split give empty parts.
  DataObjectType certificate, issuer, serial, subject;
  TokenCertificateClass::SplitCertificateData(&stored, &certificate, &issuer, &serial, &subject);
  const uint8_t flags = rec.ObjectFlags[1];
  CCK_Attribute_List attributes;
  Attributes a(attributes);
  AddHead(a, CKO_CERTIFICATE, rec.Label, rec.ID, record);
  a.Bool(CKA_DEFAULT_CERT, flags & kFlagDefaultCertificate);
  a.Bool(CKA_PRIVATE, flags & kFlagPrivate);
  a.Bool(CKA_MODIFIABLE, flags & kFlagModifiable);
  a.Bool(CKA_EXTRACTABLE, true);
  a.Bool(CKA_SENSITIVE, false);
  a.Bool(CKA_ENCRYPT, true);
  a.Bool(CKA_VERIFY, true);
  a.Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
  a.Value(CKA_VALUE, certificate);
  a.Value(CKA_APPLICATION, rec.Application);
  a.Value(CKA_OBJECT_ID, rec.ID);
  a.Value(CKA_SERIAL_NUMBER, serial);
  a.Value(CKA_ISSUER, issuer);
  a.Value(CKA_SUBJECT, subject);
  a.Bool(CKA_TRUSTED, true);
  Settle(CKO_CERTIFICATE, record, std::move(attributes));
  return 1;
}

int Loader::LoadSecretKey(int record, uint8_t recordLength) {
  TokenSecretKeyClass rec(card_);
  const int result = rec.LoadFromCard(record, recordLength);
  if (result != 1) return result;
  CCK_Attribute_List attributes = SecretKeyAttributes(rec, record);
  CK_ULONG length = 0;
  const auto node = attributes.GetAttribute(CKA_VALUE_LEN);
  if (node && node->value && node->length == sizeof(length)) std::memcpy(&length, node->value.get(), sizeof(length));
  Settle(CKO_SECRET_KEY, record, std::move(attributes));
  log_.LOG("keyLenAES", length, "%d");
  return 1;
}

int Loader::LoadPublicKey(const Directory& dir, int record, uint8_t recordLength) {
  Tavu5Class::FileInfoType fci;
  if (!card_->SelectFile(dir.fid, &fci)) return 0;
  TokenKeyClass rec(card_);
  const int result = rec.LoadFromCard(record, recordLength);
  if (result != 1) return result;
  Tavu5Class::KeyDataType key;
  // A key file that cannot be read gives no object; the record still counts.
  if (ReadPublicKey(rec.KeyPath, key) != 1) return 1;
  const uint8_t flags = rec.ObjectFlags[1];
  const uint8_t u1 = rec.KeyUsage[1];
  CCK_Attribute_List attributes;
  Attributes a(attributes);
  AddHead(a, CKO_PUBLIC_KEY, rec.Label, rec.ID, record);
  a.Bool(CKA_PRIVATE, flags & kFlagPrivate);
  a.Bool(CKA_MODIFIABLE, flags & kFlagModifiable);
  a.Bool(CKA_SENSITIVE, false);
  a.Bool(CKA_EXTRACTABLE, true);
  a.Bool(CKA_ALWAYS_SENSITIVE, false);
  a.Bool(CKA_NEVER_EXTRACTABLE, false);
  a.Bool(CKA_LOCAL, true);
  a.Bool(CKA_WRAP, u1 & kUseWrap);
  a.Ulong(CKA_KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN);
  a.Ulong(CKA_KEY_TYPE, CKK_RSA);
  a.Bool(CKA_ENCRYPT, u1 & kUseEncrypt);
  a.Bool(CKA_VERIFY, u1 & kUseVerify);
  a.Bool(CKA_VERIFY_RECOVER, u1 & kUseVerifyRecover);
  a.Ulong(CKA_MODULUS_BITS, static_cast<CK_ULONG>(rec.ModulusLength[0] << 8 | rec.ModulusLength[1]));
  a.Bytes(CKA_PUBLIC_EXPONENT, key.Public.E + 5, 3);
  a.Value(CKA_MODULUS, key.Public.N);
  Settle(CKO_PUBLIC_KEY, record, std::move(attributes));
  ListedPublicKey listed{{rec.KeyPath[0], rec.KeyPath[1]},
                         {key.LinkedFID[0], key.LinkedFID[1]},
                         rec.Label,
                         rec.ID,
                         {rec.ModulusLength[0], rec.ModulusLength[1]},
                         {key.Public.E[5], key.Public.E[6], key.Public.E[7]},
                         key.Public.N};
  publicKeys_.push_back(std::move(listed));
  log_.LOG("Load Objects: ADD & SHOW...");
  return 1;
}

const ListedPublicKey* Loader::OtherPartner(const TokenKeyClass& privateKey, int index) const {
  // Another public key file than the first may name the private key's file
  // too: an earlier build put a new pair's private key in the file of a pair
  // whose private key alone had gone, and that pair's public key file still
  // names it. The partner is the public key whose record is most like the
  // private key's; of equals the first, which stands without a record of its
  // own unless a listed key is like the private key in something.
  const uint16_t firstFile = index >= 1 ? TokenProfile::PublicKeyFile(static_cast<unsigned>(index)).Value() : 0;
  const ListedPublicKey* first = nullptr;
  for (const ListedPublicKey& listed : publicKeys_)
    if (FileId(listed.keyFile) == firstFile) first = &listed;
  int bestLikeness = first ? Likeness(privateKey, *first) : (index >= 1 ? 0 : -1);
  const ListedPublicKey* best = nullptr;
  for (const ListedPublicKey& listed : publicKeys_) {
    if (&listed == first || FileId(listed.linkedFile) != FileId(privateKey.KeyPath)) continue;
    const int likeness = Likeness(privateKey, listed);
    if (likeness > bestLikeness) {
      best = &listed;
      bestLikeness = likeness;
    }
  }
  return best;
}

int Loader::LoadPrivateKey(const Directory& dir, int record, uint8_t recordLength) {
  Tavu5Class::FileInfoType fci;
  if (!card_->SelectFile(dir.fid, &fci)) return 0;
  TokenKeyClass rec(card_);
  const int result = rec.LoadFromCard(record, recordLength);
  if (result != 1) return result;
  // Only the public partner's exponent and modulus are read: the private
  // components never leave the card.
  Tavu5Class::KeyDataType partner;
  unsigned char exponent[3] = {0, 0, 0};
  DataObjectType modulus;
  const int index = rec.FindMatchingPUK(rec.KeyPath);
  if (const ListedPublicKey* other = OtherPartner(rec, index)) {
    std::memcpy(exponent, other->exponent, 3);
    modulus = other->modulus;
  } else if (index >= 1 && TokenProfile::kPublicKeyFileBase + index <= 0xFF) {
    ReadPublicKey(TokenProfile::PublicKeyFile(index).data(), partner);
    std::memcpy(exponent, partner.Public.E + 5, 3);
    modulus = partner.Public.N;
  } else {
    modulus.Assign(lastModulusLength_, nullptr);
  }
  const uint8_t flags = rec.ObjectFlags[1];
  const uint8_t u1 = rec.KeyUsage[1];
  CCK_Attribute_List attributes;
  Attributes a(attributes);
  AddHead(a, CKO_PRIVATE_KEY, rec.Label, rec.ID, record);
  a.Bool(CKA_PRIVATE, flags & kFlagPrivate);
  a.Bool(CKA_MODIFIABLE, flags & kFlagModifiable);
  a.Bool(CKA_DECRYPT, u1 & kUseDecrypt);
  a.Bool(CKA_UNWRAP, u1 & kUseUnwrap);
  a.Bool(CKA_SIGN, true);
  a.Bool(CKA_SENSITIVE, true);
  a.Bool(CKA_EXTRACTABLE, false);
  a.Bool(CKA_ALWAYS_SENSITIVE, true);
  a.Bool(CKA_NEVER_EXTRACTABLE, true);
  a.Bool(CKA_LOCAL, true);
  a.Ulong(CKA_KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN);
  a.Ulong(CKA_KEY_TYPE, CKK_RSA);
  a.Bool(CKA_SIGN_RECOVER, u1 & kUseSignRecover);
  a.Ulong(CKA_MODULUS_BITS, static_cast<CK_ULONG>(rec.ModulusLength[0] << 8 | rec.ModulusLength[1]));
  a.Bytes(CKA_PUBLIC_EXPONENT, exponent, 3);
  a.Value(CKA_MODULUS, modulus);
  Settle(CKO_PRIVATE_KEY, record, std::move(attributes));
  return 1;
}

int Loader::LoadRecord(const Directory& dir, int record, uint8_t recordLength) {
  switch (dir.kind) {
    case Kind::Data: return LoadDataObject(dir, record);
    case Kind::Certificate: return LoadCertificate(dir, record);
    case Kind::Secret: return LoadSecretKey(record, recordLength);
    case Kind::Public: return LoadPublicKey(dir, record, recordLength);
    case Kind::Private: return LoadPrivateKey(dir, record, recordLength);
  }
  return 0;
}

CK_RV Loader::LoadDirectory(const Directory& dir, uint32_t bitmap, uint32_t& found) {
  log_.LOG(dir.loading);
  Tavu5Class::FileInfoType fci;
  if (!card_->SelectFile(dir.fid, &fci)) return CKR_DEVICE_ERROR;
  const uint8_t recordLength = fci.SizeOrRecords[0];
  const unsigned count = fci.SizeOrRecords[1];
  // Records beyond the bitmap cannot be marked in use, so are never read.
  const unsigned limit = dir.width * 8;
  for (unsigned r = 1; r <= count && r < limit; ++r) {
    if ((bitmap & (1u << r)) == 0) continue;
    const int result = LoadRecord(dir, static_cast<int>(r), recordLength);
    if (result == -1) continue;
    if (result != 1) return CKR_DEVICE_ERROR;
    found |= (1u << r) | 1u;
  }
  return CKR_OK;
}

// Counter FF: the bitmaps are unknown. Write what the walk found, with the
// counter 1, to record 2 of the flags file and to the slot cache.
void RewriteObjectFlags(Tavu5Class* card, CTokenInfo& info, const uint32_t* found) {
  uint8_t flags[kFlagsBytes] = {};
  for (size_t i = 0; i < sizeof(kDirectories) / sizeof(kDirectories[0]); ++i)
    PutBitmap(flags, kDirectories[i], found[i]);
  flags[kObjectCounter] = 1;
  info.LoadedObjectCounter = 1;
  if (card->SelectFile(kFlags4129, nullptr) || card->SelectFile(kFlags0029, nullptr))
    card->WriteRecord(2, kFlagsBytes, flags);
  // Only a cache that could be read is rewritten: its first record must
  // not be replaced by anything else.
  unsigned char cache[40] = {};
  if (card->ReadSlotCacheRecords(cache)) {
    std::memcpy(cache + 20, flags, kFlagsBytes);
    card->WriteSlotCacheRecords(cache);
  }
  card->ReselectFile4100(false);
}

}  // namespace

CCK_Attribute_List SecretKeyAttributes(const TokenSecretKeyClass& rec, int record) {
  const uint32_t code = static_cast<uint32_t>(rec.KeyReference[0]) << 24 |
                        static_cast<uint32_t>(rec.KeyReference[1]) << 16 |
                        static_cast<uint32_t>(rec.KeyReference[2]) << 8 | rec.KeyReference[3];
  CK_KEY_TYPE keyType = code;
  CK_ULONG valueLength = 0;
  switch (code) {
    case 0x02: keyType = CKK_AES; valueLength = 16; break;
    case 0x12: keyType = CKK_AES; valueLength = 24; break;
    case 0x22: keyType = CKK_AES; valueLength = 32; break;
    case 0x04: keyType = CKK_DES2; break;
    case 0x05: keyType = CKK_DES; break;
    default: break;
  }
  const uint8_t flags = rec.ObjectFlags[1];
  const uint8_t u1 = rec.KeyUsage[1];
  const uint8_t u2 = rec.KeyUsage[2];
  CCK_Attribute_List attributes;
  Attributes a(attributes);
  AddHead(a, CKO_SECRET_KEY, rec.Label, rec.ID, record);
  a.Bool(CKA_PRIVATE, flags & kFlagPrivate);
  a.Bool(CKA_MODIFIABLE, flags & kFlagModifiable);
  a.Ulong(CKA_KEY_TYPE, keyType);
  a.Bool(CKA_DERIVE, u2 & kUseDerive);
  a.Bool(CKA_WRAP, u1 & kUseWrap);
  a.Bool(CKA_UNWRAP, u1 & kUseUnwrap);
  a.Bool(CKA_ENCRYPT, u1 & kUseEncrypt);
  a.Bool(CKA_DECRYPT, u1 & kUseDecrypt);
  a.Bool(CKA_SIGN, u1 & kUseSign);
  a.Bool(CKA_VERIFY, u1 & kUseVerify);
  a.Bool(CKA_EXTRACTABLE, false);
  a.Bool(CKA_ALWAYS_SENSITIVE, true);
  a.Bool(CKA_SENSITIVE, true);
  a.Bool(CKA_LOCAL, true);
  a.Bool(CKA_NEVER_EXTRACTABLE, true);
  a.Ulong(CKA_VALUE_LEN, valueLength);
  return attributes;
}

CK_RV LoadAllTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                          TokenObjectSessionCheck checkSession) {
  Tavu5Class* card = facade ? facade->GetCard() : nullptr;
  DebugClass& log = TokenRecords::LogOf(card);
  log.LOG("LoadAllTokenObjects() - Enter");
  const CK_RV session = checkSession ? checkSession(hSession) : CKR_SESSION_HANDLE_INVALID;
  if (session == CKR_SESSION_HANDLE_INVALID) {
    log.LOG("LoadAllTokenObjects Error: Session Handle Invalid ");
    log.LOG("LoadAllTokenObjects() - Exit");
    return CKR_SESSION_HANDLE_INVALID;
  }
  if (session != CKR_OK) {
    log.LOG("LoadAllTokenObjects Error: Could not retrieve session Info Error Code", session);
    log.LOG("LoadAllTokenObjects() - Exit");
    return session;
  }
  if (slot >= kMaxSlots || !card) {
    log.LOG("LoadAllTokenObjects() - Exit");
    return slot >= kMaxSlots ? CKR_SLOT_ID_INVALID : CKR_DEVICE_ERROR;
  }
  CTokenInfo& info = gTokenInfo[slot];
  uint8_t flags[kFlagsBytes];
  if (info.IsObjectRecordFlagsValid == 1) {
    log.LOG("File4129 or File0029: Reading Object Flags is Successful...");
    std::memcpy(flags, info.ObjectRecordFlags, kFlagsBytes);
  } else {
    log.LOG("File4129 or File0029: Failed to Read Object Flags...Set to Read All Objects");
    std::memset(flags, 0xFF, kObjectCounter);
    flags[kObjectCounter] = 1;
  }
  const uint8_t counter = flags[kObjectCounter];
  info.LoadedObjectCounter = counter;
  // The counter tells other writers only when it was read and is not the
  // unknown mark.
  const bool counterRead = info.IsObjectRecordFlagsValid == 1 && counter != kCounterUnknown;

  ObjectSlotState& state = ObjectSlot(slot);
  OwnObjectWrites& own = info.OwnObjects;
  const uint8_t* serial = info.TokenInfoFlags + kSerial;
  Loader loader(card, state.ObjectList, log, state.Loaded, serial,
                OwnWrites{own.run, counterRead && own.Alone(serial, counter)});
  loader.TakePrevious();

  uint32_t found[sizeof(kDirectories) / sizeof(kDirectories[0])] = {};
  for (size_t i = 0; i < sizeof(kDirectories) / sizeof(kDirectories[0]); ++i) {
    const Directory& dir = kDirectories[i];
    const uint32_t bitmap = Bitmap(flags, dir);
    if ((bitmap & 1u) == 0) {
      log.LOG(dir.none);
      continue;
    }
    const CK_RV rv = loader.LoadDirectory(dir, bitmap, found[i]);
    if (rv != CKR_OK) {
      own.Loaded(counterRead, serial, counter);
      log.LOG("LoadAllTokenObjects() - Exit: ERROR (Device Error)");
      return rv;
    }
  }
  loader.DropUnseen();
  if (counter == kCounterUnknown) RewriteObjectFlags(card, info, found);
  own.Loaded(info.IsObjectRecordFlagsValid == 1, serial, info.LoadedObjectCounter);
  log.LOG("LoadAllTokenObjects() - Exit OK");
  return CKR_OK;
}

void DropObjectsOfGoneToken(CK_SLOT_ID slot) {
  if (slot >= kMaxSlots) return;
  CTokenInfo& info = gTokenInfo[slot];
  if (!info.TokenObjectsGone) return;
  ForgetTokenObjects(ObjectSlot(slot));
  info.TokenObjectsGone = 0;
  info.ReloadObjects = 1;
}

CK_RV RefreshTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                          TokenObjectSessionCheck checkSession) {
  if (slot >= kMaxSlots) return CKR_SLOT_ID_INVALID;
  Tavu5Class* card = facade ? facade->GetCard() : nullptr;
  if (!card) return CKR_DEVICE_ERROR;
  CTokenInfo& info = gTokenInfo[slot];
  DropObjectsOfGoneToken(slot);
  card->GetTokenInfoFlags();
  card->GetObjectRecordFlags();

  // Another card in the reader: its objects are not those loaded.
  char serial[13] = {};
  const uint8_t* s = info.TokenInfoFlags + kSerial;
  std::snprintf(serial, sizeof(serial), "%02X%02X%02X%02X%02X%02X", s[0], s[1], s[2], s[3], s[4], s[5]);
  if (std::memcmp(info.TokenInfo.serialNumber, serial, 12) != 0) {
    info.ReloadObjects = 1;
    info.IsTokenInfoDirty = 1;
    std::memset(info.TokenInfo.serialNumber, 0, sizeof(info.TokenInfo.serialNumber));
    std::memcpy(info.TokenInfo.serialNumber, serial, 12);
  }
  // Another writer changed the objects since the last load.
  if (info.ObjectRecordFlags[kObjectCounter] != info.LoadedObjectCounter) info.ReloadObjects = 1;
  if (!info.ReloadObjects) return CKR_OK;
  const CK_RV rv = LoadAllTokenObjects(slot, hSession, facade, checkSession);
  if (rv == CKR_OK) info.ReloadObjects = 0;
  return rv;
}

bool TokenObjectsInDoubt(CK_SLOT_ID slot) {
  if (slot >= kMaxSlots) return false;
  const CTokenInfo& info = gTokenInfo[slot];
  return !info.OwnObjects.Alone(info.TokenInfoFlags + kSerial, info.ObjectRecordFlags[kObjectCounter]);
}

bool OthersChangedTokenObjects(CK_SLOT_ID slot, const Tavu5TokenClass& facade) {
  // The facade has just read the flags into the slot's state.
  return facade.FlagsRead() && TokenObjectsInDoubt(slot);
}

bool OthersMayHaveChangedTokenObjects(CK_SLOT_ID slot) {
  // A cache this process could not write is not trusted (as the card layer
  // reads it).
  if (slot >= kMaxSlots || !IsWriteCacheOK) return false;
  const CTokenInfo& info = gTokenInfo[slot];
  const std::string serial(info.SerialNumber, strnlen(info.SerialNumber, sizeof(info.SerialNumber)));
  unsigned char records[SlotCache::kFileSize];
  if (serial.empty() || !SlotCache::Read(serial, records)) return false;
  return !info.OwnObjects.Alone(records + kSerial, records[SlotCache::kRecordSize + kObjectCounter]);
}

CK_RV RefreshHeldTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                              TokenObjectSessionCheck checkSession) {
  if (slot >= kMaxSlots) return CKR_SLOT_ID_INVALID;
  if (!facade || !OthersChangedTokenObjects(slot, *facade)) return CKR_OK;
  gTokenInfo[slot].ReloadObjects = 1;
  return RefreshTokenObjects(slot, hSession, facade, checkSession);
}
