// C_GenerateKeyPair: the card generates an RSA key pair into the key files of
// the first record number free in both key directories; the module reads
// the public key back, records both keys at once and makes a public and a
// private key object in the slot's token object list. Session key pairs are
// not offered.
#include <cstring>
#include <memory>

#include "CardImage.h"
#include "Debug.h"
#include "Entries.h"
#include "KeyEntries.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Tavu5Token/KeyFiles.h"
#include "Token.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

// Width of the exponent field the card takes and returns.
constexpr size_t kExponentSize = 8;
// A modulus whose top bit is clear is generated again, this many times at most.
constexpr int kMaxGenerations = 8;

// What a key of the pair is where its template is silent: a local, modifiable
// token RSA key of the mechanism, not deriving; the private key private.
void PresetPairMember(CK_KEY_PAIR_MEMBER& key, CK_OBJECT_CLASS objectClass, bool isPrivate,
                      CK_MECHANISM_TYPE mechanism) {
  key.Class = objectClass;
  key.Token = true;
  key.KeyType = CKK_RSA;
  key.Local = true;
  key.Private = isPrivate;
  key.Modifiable = true;
  key.KeyGenMechanism = mechanism;
}

// The bit count must be whole bytes and its byte count one the card profile accepts. A null
// profile never passes.
bool ModulusSizeValid(Tavu5TokenBaseClass* profile, CK_ULONG bits) {
  return profile && bits % 8 == 0 && profile->IsPukSizeValid(bits / 8);
}

// The directory record fields of one key of the pair: label and ID from its
// template, the usage given.
RsaKeyFields RecordFields(const CK_KEY_PAIR_MEMBER& r, CK_ULONG modulusBytes, uint8_t usage) {
  RsaKeyFields fields;
  fields.Label = r.Label;
  fields.ID = r.ID;
  fields.ModulusBytes = modulusBytes;
  fields.Usage = usage;
  return fields;
}

// Reverses the bytes of the whole value. With a four-byte CK_ULONG, 0x00080000 becomes 0x00000800,
// which is 2048.
CK_ULONG ByteReversed(CK_ULONG value) {
  unsigned char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  GlobalClass::SwapEndian(bytes, sizeof(bytes));
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

// Presets both keys, reads the templates over them, and refuses any attribute a card-generated RSA
// pair cannot have. It then generates on the card until the modulus has its top bit set, records
// the pair, and makes both token objects.
CK_RV entries::C_GenerateKeyPair(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                 CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                 CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  f.Param("hSession", hSession);
  f.Param("ulPublicKeyAttributeCount", ulPublicKeyAttributeCount);
  f.Param("ulPrivateKeyAttributeCount", ulPrivateKeyAttributeCount);
  if (pPublicKeyTemplate) DebugShowTemplates(dc, pPublicKeyTemplate, ulPublicKeyAttributeCount);
  if (pPrivateKeyTemplate) DebugShowTemplates(dc, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  if (!pReaderClass) return f.NotInitialized();
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  CK_RV rv = ResolveSession(f, hSession, keys::kUseLookup, &session, &info);
  if (rv != CKR_OK) return rv;
  if (!pMechanism || !phPublicKey || !phPrivateKey || (!pPublicKeyTemplate && ulPublicKeyAttributeCount) ||
      (!pPrivateKeyTemplate && ulPrivateKeyAttributeCount))
    return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
  CK_MECHANISM_INFO mechanismInfo{};
  rv = keys::MechanismInfo(info.slotID, mechanism, &mechanismInfo);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  if (!(mechanismInfo.flags & CKF_GENERATE_KEY_PAIR)) return f.Error(CKR_MECHANISM_INVALID, "Mechanism Invalid");

  CK_PUB_KEY_OBJECT pk;
  CK_PRI_KEY_OBJECT sk;
  PresetPairMember(pk, CKO_PUBLIC_KEY, false, mechanism);
  // Presets go in before the templates are read, so a template value overrides them; a contrary
  // override is caught by the checks below.
  PresetPairMember(sk, CKO_PRIVATE_KEY, true, mechanism);
  pk.Wrap = true;
  sk.AuthPinFlags = 0xFFFFFFFF;
  CK_ULONG modulusBits = 0;
  OBJECT_Get_Key_Attr(pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate, ulPrivateKeyAttributeCount,
                      &pk, &sk, &modulusBits);
  if (pk.HasModulusBits) dc.LOG("C_GenerateKeyPair: CKA_MODULUS_BITS == SIZEOF CK_ULONG");

  // The card takes the exponent as a 64-bit number least significant byte
  // first; the template gives it most significant byte first.
  unsigned char exponent[kExponentSize] = {0x03};
  const CK_ULONG exponentLength = pk.PublicExponentLength;
  const unsigned char* given = pk.PublicExponent;
  if (given && exponentLength > kExponentSize) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Value Length > 8");
  if (given && exponentLength > 0) {
    std::memset(exponent, 0, sizeof(exponent));
    for (CK_ULONG k = 0; k < exponentLength; ++k) exponent[k] = given[exponentLength - 1 - k];
  }
  dc.LOGArrayHex("C_GenerateKeyPair Pub Exp:", exponent, sizeof(exponent));

  dc.LOG("C_GenerateKeyPair: Checking Bit Len");
  // A zero bit count means none was given, so the two only have to agree when both are set.
  if (pk.ModulusBits && sk.ModulusBits && pk.ModulusBits != sk.ModulusBits)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "PubKey Bit Len != PriKey Bit Len");

  if (pk.KeyType != CKK_RSA || sk.KeyType != CKK_RSA)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Private Key Type is not RSA");
  if (pk.Derive || sk.Derive) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Public/Private Key CKA_DERIVE true");
  if (!pk.Encrypt || !pk.Verify) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "PUK cannot ENC / VER");
  if (!pk.Local || !sk.Local) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "key not LOCAL");
  dc.LOG("C_GenerateKeyPair: Checking Mechanism");
  if (pk.KeyGenMechanism != mechanism || sk.KeyGenMechanism != mechanism) {
    dc.LOG("C_GenerateKeyPair() Mechanism: ", static_cast<unsigned long>(mechanism));
    dc.LOG("C_GenerateKeyPair() Public Key Mechanism Type: ", static_cast<unsigned long>(pk.KeyGenMechanism));
    dc.LOG("C_GenerateKeyPair() Private Key Mechanism Type: ", static_cast<unsigned long>(sk.KeyGenMechanism));
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Mechanism Invalid");
  }
  if (pk.Token != sk.Token)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Public Key and Private Key should be both saved in token");
  if (!sk.Private || !sk.Sign)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Private Key should be PRIVATE and able to SIGN");

  dc.LOG("Generating key Pair, mod len = ", static_cast<unsigned long>(modulusBits));
  // Session key pairs are never made. A 1024-bit request gets CKR_FUNCTION_NOT_SUPPORTED; any
  // other gets CKR_DATA_INVALID.
  if (!pk.Token) {
    if (modulusBits == 1024) return f.Error(CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED");
    return f.Error(CKR_DATA_INVALID, "Data Invalid");
  }

  if (!(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");
  dc.LOG("Generating in Token");
  const CK_SLOT_ID slot = info.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  // The log-in is checked again inside the held transaction, before anything is written to the
  // card.
  if (CK_RV rv = keys::UserStillLoggedIn(f, *session); rv != CKR_OK) return rv;
  TokenStore store = access.Store();
  // A caller that stored the bit count most significant byte first is
  // understood too.
  if (!ModulusSizeValid(access.Profile(), modulusBits)) {
    modulusBits = ByteReversed(modulusBits);
    if (!ModulusSizeValid(access.Profile(), modulusBits))
      return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Modulus Bit Len should either be 512, 1024 or 2048");
  }
  const CK_ULONG modulusBytes = modulusBits / 8;

  // Both keys take one record number (FreeKeyPairRecord tells why).
  const uint8_t k = store.FreeKeyPairRecord();
  // A number above kLastRecord means the free-record data could not be read; 0 means no record is
  // free in both key directories.
  if (k > keys::kLastRecord) {
    dc.LOG("C_GenerateKeyPair() Exit - ERROR: Failed to access free index data");
    return f.Error(CKR_DEVICE_ERROR, "Token: Failed to access Free index data");
  }
  if (k == 0) return f.Error(CKR_DEVICE_MEMORY, "No More memory on the device");
  const TokenProfile::KeyFileId publicFile = TokenProfile::PublicKeyFile(k);
  const TokenProfile::KeyFileId privateFile = TokenProfile::PrivateKeyFile(k);
  const unsigned char* publicFid = publicFile.data();
  const unsigned char* privateFid = privateFile.data();

  dc.LOG("C_GenerateKeyPair() - Generate Key Pair in TAVU5 Token");
  std::unique_ptr<CardKeyData> key;
  int generated = 0;
  // Each attempt generates into the same two files. At most kMaxGenerations attempts are made
  // before the call fails.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxGenerations) return f.Error(CKR_FUNCTION_FAILED, "Modulus top bit clear");
    generated =
        store.GenerateKeyPair(slot, publicFid, privateFid, static_cast<unsigned short>(modulusBits), exponent);
    key = std::make_unique<CardKeyData>();
    const int read = generated ? store.ReadPublicKey(publicFid, key.get()) : 0;
    if (!generated) {
      dc.LOG("C_GenerateKeyPair() SW: ", static_cast<unsigned long>(pReaderClass->LastSW));
      dc.LOG("C_GenerateKeyPair() - GenerateKeyPair Error Code: ",
             static_cast<unsigned long>(static_cast<uint32_t>(pReaderClass->LastResult)));
      // A free record whose key files were never created.
      if (!store.KeyFilesExist(publicFid, privateFid))
        return f.Error(CKR_DEVICE_MEMORY, "No More memory on the device");
      return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Error");
    }
    // The read-back modulus must be exactly modulusBytes long; for 2048 bits that is 256 bytes.
    if (read != 1 || key->Public.N.Length != modulusBytes || !key->Public.N.Value)
      return f.Error(CKR_DEVICE_ERROR, "Error");
    // A leading byte of 0x80 or more means the modulus uses its full bit length, which ends the
    // loop.
    if (key->Public.N.Value[0] & 0x80) break;
    dc.LOG("C_GenerateKeyPair() - Re-generate Key Pair in TAVU5 Token");
  }
  dc.LOG("C_GenerateKeyPair GET KEY ret", static_cast<unsigned long>(generated));

  // The last three bytes of the exponent field as read back.
  const unsigned char* publicExponent = key->Public.E + kExponentSize - 3;
  NewObject po;
  po.Ulong(CKA_CLASS, pk.Class);
  po.Bool(CKA_TOKEN, pk.Token);
  po.Ulong(CKA_KEY_TYPE, pk.KeyType);
  po.Value(CKA_ID, pk.ID);
  po.Value(CKA_LABEL, pk.Label);
  po.Bool(CKA_DERIVE, pk.Derive);
  po.Bool(CKA_LOCAL, pk.Local);
  po.Value(CKA_SUBJECT, pk.Subject);
  po.Byte(CKA_KEY_ID, k);
  po.Bool(CKA_ENCRYPT, pk.Encrypt);
  po.Bool(CKA_VERIFY, pk.Verify);
  po.Bool(CKA_VERIFY_RECOVER, pk.VerifyRecover);
  po.Bool(CKA_WRAP, pk.Wrap);
  po.Bool(CKA_TRUSTED, pk.Trusted);
  // The public key is always extractable and not sensitive, whatever its template says.
  po.Bool(CKA_EXTRACTABLE, true);
  po.Bool(CKA_ALWAYS_SENSITIVE, false);
  po.Bool(CKA_SENSITIVE, false);
  po.Ulong(CKA_MODULUS_BITS, modulusBits);
  po.Bytes(CKA_MODULUS, key->Public.N.Value, modulusBytes);
  po.Bytes(CKA_PUBLIC_EXPONENT, publicExponent, 3);
  po.Bool(CKA_PRIVATE, pk.Private);
  po.Bool(CKA_MODIFIABLE, pk.Modifiable);
  po.Ulong(CKA_KEY_GEN_MECHANISM, pk.KeyGenMechanism);

  NewObject so;
  so.Ulong(CKA_CLASS, sk.Class);
  so.Bool(CKA_TOKEN, sk.Token);
  so.Bool(CKA_PRIVATE, sk.Private);
  so.Ulong(CKA_KEY_TYPE, sk.KeyType);
  so.Value(CKA_ID, sk.ID);
  so.Value(CKA_LABEL, sk.Label);
  so.Bool(CKA_DERIVE, sk.Derive);
  so.Bool(CKA_LOCAL, sk.Local);
  so.Ulong(CKA_KEY_GEN_MECHANISM, sk.KeyGenMechanism);
  so.Value(CKA_SUBJECT, sk.Subject);
  so.Bool(CKA_SENSITIVE, sk.Sensitive);
  so.Byte(CKA_KEY_ID, k);
  so.Bool(CKA_SECONDARY_AUTH, sk.SecondaryAuth);
  so.Ulong(CKA_AUTH_PIN_FLAGS, sk.AuthPinFlags);
  so.Bool(CKA_DECRYPT, sk.Decrypt);
  so.Bool(CKA_SIGN, sk.Sign);
  so.Bool(CKA_SIGN_RECOVER, sk.SignRecover);
  so.Bool(CKA_UNWRAP, sk.Unwrap);
  so.Bool(CKA_EXTRACTABLE, sk.Extractable);
  so.Bool(CKA_ALWAYS_SENSITIVE, sk.AlwaysSensitive);
  so.Bool(CKA_NEVER_EXTRACTABLE, sk.NeverExtractable);
  so.Ulong(CKA_MODULUS_BITS, modulusBits);
  so.Bytes(CKA_MODULUS, key->Public.N.Value, modulusBytes);
  so.Bytes(CKA_PUBLIC_EXPONENT, publicExponent, 3);
  so.Bool(CKA_MODIFIABLE, sk.Modifiable);

  // Encrypt and verify are always set for the public key, and sign for the private key, since the
  // template checks above required them; the other bits follow the templates.
  const uint8_t publicUsage =
      static_cast<uint8_t>(keys::kUseEncrypt | keys::kUseVerify | (pk.Wrap ? keys::kUseWrap : 0) |
                           (pk.VerifyRecover ? keys::kUseVerifyRecover : 0));
  const uint8_t privateUsage =
      static_cast<uint8_t>(keys::kUseSign | (sk.Decrypt ? keys::kUseDecrypt : 0) |
                           (sk.SignRecover ? keys::kUseSignRecover : 0) | (sk.Unwrap ? keys::kUseUnwrap : 0));
  RsaKeyFields publicKey = RecordFields(pk, modulusBytes, publicUsage);
  // Only the public key's record carries the Private and Modifiable flags here.
  publicKey.Private = pk.Private;
  publicKey.Modifiable = pk.Modifiable;
  // The pair appears whole or not at all, wherever the card is pulled.
  if (store.RecordKeyPair(publicKey, RecordFields(sk, modulusBytes, privateUsage), k) != StoreResult::Done) {
    // The card's records may not match the list held in memory, so the slot is flagged to load its
    // objects again.
    token.ReloadObjects = 1;
    return f.Error(CKR_DEVICE_ERROR, "Device Error");
  }

  // On the token now: whatever fails below, the next search finds the pair.
  rv = po.Create(phPublicKey);
  if (rv == CKR_OK) ListWrittenTokenObject(slot, *phPublicKey);
  if (rv == CKR_OK) rv = so.Create(phPrivateKey);
  if (rv == CKR_OK) ListWrittenTokenObject(slot, *phPrivateKey);
  if (rv != CKR_OK) {
    token.ReloadObjects = 1;
    return f.Error(rv, "Error");
  }
  dc.LOG("C_GenerateKeyPair() - PRI", static_cast<unsigned long>(*phPrivateKey));
  dc.LOG("C_GenerateKeyPair() - PUB", static_cast<unsigned long>(*phPublicKey));
  dc.LOG("C_GenerateKeyPair() - Exit OK");
  return f.Ok();
}
