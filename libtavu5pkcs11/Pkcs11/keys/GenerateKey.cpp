// C_GenerateKey (DES, two- and three-key triple DES and AES keys from the
// random generator) and C_DeriveKey (a key made by encrypting caller data
// under a base secret key). A session key lives in the session's object
// list; a token key is also written to the card.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"
#include "HeldSecretKey.h"
#include "KeyEntries.h"
#include "LoadTokenObjects.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Token.h"
#include "TokenState.h"

namespace {

// kGenerateLabelLimit and kDeriveLabelLimit are the byte limits on a token key's CKA_LABEL and
// CKA_ID for generation and for derivation. kDeriveOutput is both the size of the derived-key
// buffer and the longest base key value the host path accepts. kLongestKey keeps a generated
// length within the uint8_t that SaveTokenSecretKey takes.
constexpr CK_ULONG kGenerateLabelLimit = 64;
constexpr CK_ULONG kDeriveLabelLimit = 32;
constexpr CK_ULONG kDeriveOutput = 128;
constexpr CK_ULONG kLongestKey = 255;
// Default for an absent CKA_CLASS or CKA_KEY_TYPE, so a missing attribute never reads as a valid
// class or type.
constexpr CK_ULONG kAllOnes = ~static_cast<CK_ULONG>(0);
// The symmetric key file's records carry six bytes besides the key.
constexpr uint8_t kKeyRecordOverhead = 6;

// A generatable secret key type with its only accepted generation mechanism and its fixed length
// in bytes. The length is 0 for AES, whose length comes from CKA_VALUE_LEN. mismatch is the reason
// given when the mechanisms disagree.
struct KeyKind {
  CK_KEY_TYPE type;
  CK_MECHANISM_TYPE mechanism;
  CK_ULONG length;
  const char* mismatch;
};

constexpr KeyKind kKinds[] = {
    {CKK_DES, CKM_DES_KEY_GEN, 8, "CKK_DES - Template Inconsistent"},
    {CKK_DES2, CKM_DES2_KEY_GEN, 16, "CKK_DES2 - Template Inconsistent"},
    {CKK_DES3, CKM_DES3_KEY_GEN, 24, "CKK_DES3 - Template Inconsistent"},
    {CKK_AES, CKM_AES_KEY_GEN, 0, "CKK_AES - Template Inconsistent"},
};

// Linear search of kKinds; null for an unlisted type (for example CKK_RSA), which C_GenerateKey
// answers with CKR_MECHANISM_INVALID.
const KeyKind* KindOf(CK_KEY_TYPE type) {
  for (const KeyKind& kind : kKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// One derivation mechanism: its cipher and parameter layout.
struct Derivation {
  CK_MECHANISM_TYPE mechanism;
  CK_MECHANISM_TYPE cipher;
  CK_ULONG block;
  CK_ULONG ivLength;  // 0 for ECB
};

// block is the multiple the caller's data length must be. Triple DES still has an 8-byte block;
// ivLength selects the CBC parameter layout and how many IV bytes are used.
constexpr Derivation kDerivations[] = {
    {CKM_DES_ECB_ENCRYPT_DATA, CKM_DES_ECB, 8, 0},   {CKM_DES_CBC_ENCRYPT_DATA, CKM_DES_CBC, 8, 8},
    {CKM_DES3_ECB_ENCRYPT_DATA, CKM_DES3_ECB, 8, 0}, {CKM_DES3_CBC_ENCRYPT_DATA, CKM_DES3_CBC, 8, 8},
    {CKM_AES_ECB_ENCRYPT_DATA, CKM_AES_ECB, 16, 0},  {CKM_AES_CBC_ENCRYPT_DATA, CKM_AES_CBC, 16, 16},
};

// Null for any mechanism outside kDerivations, which C_DeriveKey reports as not supported even
// when the mechanism table allows CKF_DERIVE.
const Derivation* DerivationOf(CK_MECHANISM_TYPE mechanism) {
  for (const Derivation& d : kDerivations)
    if (d.mechanism == mechanism) return &d;
  return nullptr;
}

// Whether the base key's type fits the derivation's cipher.
bool BaseKeyFits(const Derivation& d, CK_KEY_TYPE type) {
  // The default branch covers both AES ciphers. For example, a CKK_DES base key with
  // CKM_DES3_CBC_ENCRYPT_DATA falls in the triple DES case and is refused.
  switch (d.cipher) {
    case CKM_DES_ECB:
    case CKM_DES_CBC:
      return type == CKK_DES;
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
      return type == CKK_DES2 || type == CKK_DES3;
    default:
      return type == CKK_AES;
  }
}

// Length of a derived key of this type. C_DeriveKey uses it as the minimum data length, and as the
// test that a base key type can derive at all. AES is fixed at 16 here; 0 means not derivable.
CK_ULONG DerivedKeyLength(CK_KEY_TYPE type) {
  switch (type) {
    case CKK_DES:
      return 8;
    case CKK_DES2:
      return 16;
    case CKK_AES:
      return 16;
    case CKK_DES3:
      return 24;
    default:
      return 0;
  }
}

}  // namespace

// Order: session and log-in, arguments, mechanism flags, template read with defaults, random key.
// The key then becomes either a session object or a card record plus a token object.
CK_RV entries::C_GenerateKey(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  f.Param("hSession", hSession);
  if (pTemplate) DebugShowTemplates(dc, pTemplate, ulCount);
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  SessionLookup lookup;
  lookup.notInitialized = "CKR_CRYPTOKI_NOT_INITIALIZED";
  // ResolveSession gives the entry's exit itself, so its rv is returned as is.
  CK_RV rv = ResolveSession(f, hSession, lookup, &session, &info);
  if (rv != CKR_OK) return rv;
  // Any access failure is answered as CKR_USER_NOT_LOGGED_IN; the real code only goes to the log.
  rv = keys::CheckUseAccess(info.state);
  if (rv != CKR_OK) {
    dc.LOG("C_GenerateKey Error: CheckObjectAccess, Error Code: ", static_cast<unsigned long>(rv));
    return f.Error(CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN");
  }
  // A null template is accepted only with a zero count, and then every attribute takes its default
  // below.
  if (!pMechanism || !phKey || (!pTemplate && ulCount)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
  dc.LOG("C_GenerateKey Mechanism  value: ", static_cast<unsigned long>(mechanism));
  CK_MECHANISM_INFO mechanismInfo{};
  rv = keys::MechanismInfo(info.slotID, mechanism, &mechanismInfo);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  dc.LOG("C_GenerateKey Max Key Size: ", static_cast<unsigned long>(mechanismInfo.ulMaxKeySize));
  // Only a mechanism whose table entry carries CKF_GENERATE goes on; this is checked before the
  // template is read.
  if (!(mechanismInfo.flags & CKF_GENERATE)) return f.Error(CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID");

  // Only these attribute types are read from the template; each read below supplies its own
  // default when the type is absent.
  const TemplateTable t({CKA_CLASS,
                         CKA_TOKEN,
                         CKA_LABEL,
                         CKA_APPLICATION,
                         CKA_VALUE,
                         CKA_PRIVATE,
                         CKA_MODIFIABLE,
                         CKA_EXTRACTABLE,
                         CKA_ID,
                         CKA_KEY_TYPE,
                         CKA_START_DATE,
                         CKA_END_DATE,
                         CKA_DERIVE,
                         CKA_LOCAL,
                         CKA_SECRET_KEY_TYPE,
                         CKA_KEY_ID,
                         CKA_SENSITIVE,
                         CKA_ENCRYPT,
                         CKA_DECRYPT,
                         CKA_SIGN,
                         CKA_VERIFY,
                         CKA_WRAP,
                         CKA_UNWRAP,
                         CKA_ALWAYS_SENSITIVE,
                         CKA_NEVER_EXTRACTABLE,
                         CKA_VALUE_LEN},
                        pTemplate, ulCount);
  // The key value always comes from the random generator, so a CKA_VALUE of any nonzero length is
  // refused.
  if (t.Length(CKA_VALUE) != 0) return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "CKA_VALUE Key value specified");
  const CK_ULONG objectClass = t.Ulong(CKA_CLASS, kAllOnes);
  const bool onToken = t.Bool(CKA_TOKEN, false);
  keys::SecretKeyFields fields;
  fields.Label = t.Copy(CKA_LABEL);
  fields.ID = t.Copy(CKA_ID);
  fields.Private = t.Bool(CKA_PRIVATE, false);
  fields.Modifiable = t.Bool(CKA_MODIFIABLE, true);
  const bool extractable = t.Bool(CKA_EXTRACTABLE, true);
  CK_KEY_TYPE keyType = t.Ulong(CKA_KEY_TYPE, 0);
  // A missing type or an all-ones value becomes 0, which no entry of kKinds has, so it ends in
  // CKR_MECHANISM_INVALID.
  if (keyType == 0xFFFFFFFFUL) keyType = 0;
  fields.Derive = t.Bool(CKA_DERIVE, true);
  const bool local = t.Bool(CKA_LOCAL, true);
  // Defaults to the call's mechanism; a template value must still equal the kind's mechanism, as
  // checked below.
  CK_ULONG keyGenMechanism = t.Ulong(CKA_SECRET_KEY_TYPE, mechanism);
  if (keyGenMechanism == 0xFFFFFFFFUL) keyGenMechanism = mechanism;
  CK_ULONG keyIdLength = 0;
  const unsigned char* keyIdBytes = t.Bytes(CKA_KEY_ID, &keyIdLength);
  // Used only for a session key, and only when exactly one byte long; a token key gets its card
  // record number instead.
  const uint8_t templateKeyId = (keyIdBytes && keyIdLength == 1) ? keyIdBytes[0] : 0;
  const bool sensitive = t.Bool(CKA_SENSITIVE, false);
  fields.Encrypt = t.Bool(CKA_ENCRYPT, true);
  fields.Decrypt = t.Bool(CKA_DECRYPT, true);
  fields.Sign = t.Bool(CKA_SIGN, false);
  fields.Verify = t.Bool(CKA_VERIFY, false);
  fields.Wrap = t.Bool(CKA_WRAP, true);
  fields.Unwrap = t.Bool(CKA_UNWRAP, true);
  const bool alwaysSensitive = t.Bool(CKA_ALWAYS_SENSITIVE, false);
  const bool neverExtractable = t.Bool(CKA_NEVER_EXTRACTABLE, true);
  const CK_ULONG valueLen = t.Ulong(CKA_VALUE_LEN, 0) & 0xFFFFFFFFUL;

  const KeyKind* kind = KindOf(keyType);
  if (!kind) return f.Error(CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID");
  // Both the call's mechanism and CKA_SECRET_KEY_TYPE must be the kind's. For example, CKK_DES3
  // with CKM_DES_KEY_GEN fails with the CKK_DES3 reason.
  if (mechanism != kind->mechanism || keyGenMechanism != kind->mechanism)
    return f.Error(CKR_TEMPLATE_INCONSISTENT, kind->mismatch);
  // DES kinds ignore CKA_VALUE_LEN. CKK_DES2 is always 16 bytes, while CKK_AES with CKA_VALUE_LEN
  // 32 gives 32; only AES can reach 0 here.
  const CK_ULONG keyLength = keyType == CKK_AES ? valueLen : kind->length;
  if (keyLength == 0) {
    // An AES key needs its length: none at all leaves the template
    // incomplete; a zero, or a length entry without its value, is invalid.
    const bool named = std::any_of(pTemplate, pTemplate + ulCount,
                                   [](const CK_ATTRIBUTE& a) { return a.type == CKA_VALUE_LEN; });
    return named ? f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "CKA_VALUE_LEN invalid")
                 : f.Error(CKR_TEMPLATE_INCOMPLETE, "CKA_VALUE_LEN missing");
  }
  // A token key needs a read/write session; a session key does not.
  if (onToken && !(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");
  // The AES length is the caller's; a length no key record or cipher could
  // ever hold is refused before anything is allocated for it.
  if (keyLength > kLongestKey) return f.Error(CKR_KEY_SIZE_RANGE, "CKA_VALUE_LEN out of range");
  switch (keyType) {
    case CKK_DES:
      dc.LOG("Key Type is DES");
      break;
    case CKK_DES2:
      dc.LOG("Key Type is Triple DES 16 bytes Key");
      break;
    case CKK_DES3:
      dc.LOG("Key Type is Triple DES 24 bytes Key");
      break;
    default: {
      // 48 bytes hold the longest line this can print, "Key Type is AES 255 bytes Key", since
      // keyLength is at most 255 here.
      char line[48];
      std::snprintf(line, sizeof(line), "Key Type is AES %u bytes Key", static_cast<unsigned>(keyLength));
      dc.LOG(line);
      break;
    }
  }

  dc.LOG("C_GenerateKey: Generating Key . . .");
  SecureBuffer key(keyLength);
  // RAND_bytes returns 1 on success; any other result fails the call before any object exists.
  if (keyLength && RAND_bytes(key.data(), static_cast<int>(keyLength)) != 1)
    return f.Error(CKR_FUNCTION_FAILED, "Random Generator Error");

  const CK_SLOT_ID slot = info.slotID;
  // Makes the key object and stores its handle in *phKey. A session key calls it directly;
  // SaveTokenSecretKey calls it for a token key with the card record as CKA_KEY_ID.
  auto build = [&](uint8_t keyId) {
    NewObject o;
    keys::AddSecretKeyHead(o, objectClass, onToken, fields, keyType);
    o.Value(CKA_START_DATE, t.Copy(CKA_START_DATE));
    o.Value(CKA_END_DATE, t.Copy(CKA_END_DATE));
    keys::AddSecretKeyUse(o, fields, {local, sensitive, extractable, alwaysSensitive, neverExtractable},
                          key.data(), keyLength);
    o.Ulong(CKA_KEY_GEN_MECHANISM, keyGenMechanism);
    o.Byte(CKA_KEY_ID, keyId);
    return o.Create(phKey);
  };

  // A session key lives only in this session's ObjectList; nothing reaches the card.
  if (!onToken) {
    rv = build(templateKeyId);
    if (rv != CKR_OK) return f.Error(rv, "Object Creation Error");
    session->ObjectList.Add(*phKey);
    return f.Ok();
  }

  // CKA_EXTRACTABLE defaults to true, so a token key needs an explicit false in the template to
  // get past this.
  if (extractable) return f.Error(CKR_TEMPLATE_INCONSISTENT, "TEMPLATE_INCONSISTENT");
  // A token key must carry both CKA_LABEL and CKA_ID, each at most 64 bytes.
  rv = keys::CheckLabelAndId(f, t.Length(CKA_LABEL), t.Length(CKA_ID), kGenerateLabelLimit,
                             "Token: true, CKA_ID / LABEL should be present",
                             "Token: true, CKA_ID / LABEL should be not exceed 64 bytes");
  if (rv != CKR_OK) return rv;

  CTokenInfo& token = gTokenInfo[slot];
  // The card transaction is held from here to the save. The log-in is checked again inside it,
  // because the earlier check ran before the transaction began.
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (CK_RV rv = keys::UserStillLoggedIn(f, *session); rv != CKR_OK) return rv;
  uint8_t record = 0;
  TokenStore store = access.Store();
  // Picks the card record that will hold the key; its number becomes the object's CKA_KEY_ID.
  rv = keys::FreeSecretKeyRecord(f, store,
                                 "C_GenerateKey() Exit - ERROR: Failed to access free index data", &record);
  if (rv != CKR_OK) return rv;
  // The card's code for this type and length; 0 means the card cannot store it. The last argument
  // tells whether the card is the 64K version.
  const uint8_t code = keys::CardKeyTypeCode(keyType, keyLength, token.CardVersion == CardVersions::k64K);
  if (code == 0) return f.Error(CKR_DEVICE_ERROR, "Save To Token: Token does not support AES 192 and AES 256");
  rv = keys::SaveTokenSecretKey(f, access.Facade(), token, slot, record, key.data(), static_cast<uint8_t>(keyLength),
                                code, fields, "SaveToCard Error", build, phKey);
  if (rv != CKR_OK) return rv;
  return f.Ok();
}

// Encrypts the caller's data under a base secret key, either on the card for a token base key or
// on the host for a session key. The ciphertext becomes the new key's value, kept in the session
// or written to the card.
CK_RV entries::C_DeriveKey(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                           CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                           CK_OBJECT_HANDLE_PTR phKey) {
  f.Param("hSession", hSession);
  if (pMechanism) f.Param("pMechanism->mechanism", pMechanism->mechanism);
  f.Param("hBaseKey", hBaseKey);
  if (pTemplate) DebugShowTemplates(dc, pTemplate, ulAttributeCount);
  // With no reader layer the module is not initialized; nothing else is looked at.
  if (!pReaderClass) return f.Error(CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED");
  CK_SESSION_INFO info{};
  CK_RV rv = HEC_GetSessionInfo(hSession, &info);
  if (rv != CKR_OK) return f.Error(rv, "HEC_GetSessionInfo Error");
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session) return f.Error(CKR_SESSION_HANDLE_INVALID, "HEC_GetSessionInfo Error");
  rv = keys::CheckUseAccess(info.state);
  if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  // Argument checks come after the session and access checks, so a bad handle is reported before
  // bad arguments.
  if (!pMechanism || !phKey || (!pTemplate && ulAttributeCount)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  CK_MECHANISM_INFO mechanismInfo{};
  rv = keys::MechanismInfo(info.slotID, pMechanism->mechanism, &mechanismInfo);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  if (!(mechanismInfo.flags & CKF_DERIVE))
    return f.Error(CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID MechanismInfo.flags & CKF_DERIVE false");
  const Derivation* d = DerivationOf(pMechanism->mechanism);
  if (!d) return f.Error(CKR_MECHANISM_INVALID, "Provided Mechanism is not supported");

  // The mechanism parameter: {pData, ulLen} for ECB, {iv, pData, length}
  // for CBC.
  const unsigned char* data = nullptr;
  CK_ULONG dataLength = 0;
  const unsigned char* iv = nullptr;
  // ECB takes CK_KEY_DERIVATION_STRING_DATA. Its data must be a nonzero multiple of the block:
  // AES-ECB with 24 bytes is refused, 32 passes.
  if (d->ivLength == 0) {
    if (!pMechanism->pParameter || pMechanism->ulParameterLen < sizeof(CK_KEY_DERIVATION_STRING_DATA))
      return f.Error(CKR_MECHANISM_PARAM_INVALID, "The parameter of the mechanism is invalid");
    const auto* p = static_cast<const CK_KEY_DERIVATION_STRING_DATA*>(pMechanism->pParameter);
    data = p->pData;
    dataLength = p->ulLen;
    if (!data) return f.Error(CKR_MECHANISM_PARAM_INVALID, "CK_KEY_DERIVATION_STRING_DATA is invalid");
    if (dataLength % d->block != 0)
      return f.Error(CKR_MECHANISM_PARAM_INVALID, "CK_KEY_DERIVATION_STRING_DATA length should be a multiple of 8");
    if (dataLength == 0)
      return f.Error(CKR_MECHANISM_PARAM_INVALID, "CK_KEY_DERIVATION_STRING_DATA length is invalid");
  } else {
    // An IV length of 16 marks the AES CBC parameter structure; 8 marks the DES one, which both
    // DES and triple DES CBC use.
    const bool aes = d->ivLength == 16;
    const CK_ULONG needed = aes ? sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS) : sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS);
    if (!pMechanism->pParameter || pMechanism->ulParameterLen < needed)
      return f.Error(CKR_MECHANISM_PARAM_INVALID, "The parameter of the mechanism is invalid");
    if (aes) {
      const auto* p = static_cast<const CK_AES_CBC_ENCRYPT_DATA_PARAMS*>(pMechanism->pParameter);
      iv = p->iv;
      data = p->pData;
      dataLength = p->length;
    } else {
      const auto* p = static_cast<const CK_DES_CBC_ENCRYPT_DATA_PARAMS*>(pMechanism->pParameter);
      iv = p->iv;
      data = p->pData;
      dataLength = p->length;
    }
    if (!data) return f.Error(CKR_MECHANISM_PARAM_INVALID, "CK_DES_CBC_ENCRYPT_DATA_PARAMS is invalid");
    if (dataLength % d->block != 0)
      return f.Error(CKR_MECHANISM_PARAM_INVALID,
                     aes ? "CK_DES_CBC_ENCRYPT_DATA_PARAMS length should be a multiple of 16"
                         : "CK_DES_CBC_ENCRYPT_DATA_PARAMS length should be a multiple of 8");
    if (dataLength == 0)
      return f.Error(CKR_MECHANISM_PARAM_INVALID, "CK_DES_CBC_ENCRYPT_DATA_PARAMS length is invalid");
  }

  CK_SECRET_KEY_OBJECT request;
  // Defaults are set first, then the template overrides them.
  keys::PresetMadeSecretKey(request);
  // A value in the template is refused, however long.
  if (OBJECT_Get_SecretKey_Attr(pTemplate, ulAttributeCount, &request) != CKR_OK || request.ValueLength != 0)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "CKA_VALUE Key value specified");
  const CK_KEY_TYPE keyType = request.KeyType;
  // Deriving a CKK_DES3 key needs at least 24 data bytes. With AES-ECB 16-byte blocks, 16 is
  // refused and 32 passes.
  const CK_ULONG minimum = DerivedKeyLength(keyType);
  if (minimum == 0) return f.Error(CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID");
  if (dataLength < minimum)
    return f.Error(CKR_MECHANISM_PARAM_INVALID,
                   "The Data to encrypt is less than the length of the key to be derived");
  if (request.Token && !(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");

  dc.LOG("C_DeriveKey checking base Key");
  const CK_SLOT_ID slot = info.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  // The transaction is held, the log-in is checked again, and the token's objects are brought up
  // to date. Only then is hBaseKey looked up, so the handle names what the card holds now.
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (CK_RV rv = keys::UserStillLoggedIn(f, *session); rv != CKR_OK) return rv;
  rv = RefreshTokenObjects(slot, hSession, &access.Facade(), objects::SessionCheck);
  if (rv != CKR_OK) return f.Error(rv, "Base Key could not be found");

  // Only a key this session can see may be used.
  CK_OBJECT* base = keys::VisibleObject(*session, hBaseKey);
  if (!base) return f.Error(CKR_KEY_HANDLE_INVALID, "Failed to retrieve Base Key Attributes");
  // The base key must be a CKO_SECRET_KEY that permits CKA_DERIVE, of a derivable type that
  // matches the mechanism's cipher.
  if (attribute::Ulong(*base, CKA_CLASS, kAllOnes) != CKO_SECRET_KEY)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Base Key should be CKO_SECRET_KEY");
  if (!attribute::Flag(*base, CKA_DERIVE, false))
    return f.Error(CKR_KEY_FUNCTION_NOT_PERMITTED, "Base Key should is not allowed to derive another key");
  const CK_KEY_TYPE baseType = attribute::Ulong(*base, CKA_KEY_TYPE, kAllOnes);
  if (DerivedKeyLength(baseType) == 0)
    return f.Error(CKR_TEMPLATE_INCONSISTENT,
                   "Key Type of Base Key should either be CKK_DES, CKK_DES2, CKK_DES3 or CKK_AES");
  if (!BaseKeyFits(*d, baseType))
    return f.Error(CKR_TEMPLATE_INCONSISTENT, "Key Type of Base Key does not match the mechanism provided");

  // The session's cipher state is reused for this derivation; the host branch overwrites its key
  // and chain value.
  CipherClass& cipher = *session->pCipher;
  SecureBuffer derived(kDeriveOutput);
  // Starts at the buffer size and is replaced by the number of bytes actually produced.
  CK_ULONG derivedLength = kDeriveOutput;
  // A token base key is used on the card through its CKA_KEY_ID index. MseSet prepares the cipher,
  // then HeldSecretKeyOnCard confirms the handle still names that key within this transaction
  // before Encipher runs.
  if (attribute::Flag(*base, CKA_TOKEN, false)) {
    const uint8_t keyIndex = attribute::FirstByte(*base, CKA_KEY_ID, 0);
    dc.LOG("C_DeriveKey Key Index: ", static_cast<unsigned long>(keyIndex));
    CK_MECHANISM cipherMechanism{d->cipher, const_cast<unsigned char*>(iv), d->ivLength};
    if (cipher.MseSet(&access.Facade(), &cipherMechanism, keyIndex, 0) != 1)
      return f.Error(CKR_DEVICE_ERROR, "Initialize Error, Device Error");
    if (CK_RV held = HeldSecretKeyOnCard(slot, access.Facade(), hBaseKey, cipherMechanism); held != CKR_OK)
      return crypto::KeyUseError(f, held, "Initialize Error, Device Error");
    unsigned long produced = kDeriveOutput;
    // The card's answer is the new key: it stays out of the log.
    DebugClass::SecretScope secret(dc);
    if (access.Facade().Encipher(data, dataLength, derived.data(), &produced, true) != 1)
      return f.Error(CKR_DEVICE_ERROR, "Device Encrypt Error");
    derivedLength = produced;
  } else {
    // A session base key's value is loaded into the session cipher. A value longer than 128 bytes,
    // or none, fails.
    CK_ULONG valueLength = 0;
    const unsigned char* value = attribute::Bytes(*base, CKA_VALUE, &valueLength);
    if (!value || valueLength > kDeriveOutput) return f.Error(CKR_DEVICE_ERROR, "Crypto Operation Error");
    cipher.Key.Assign(static_cast<uint32_t>(valueLength), value);
    // The chain value is cleared before the IV goes in, so ECB starts from zeros and CBC starts
    // from the caller's IV.
    cipher.ClearChainValue();
    if (iv) std::memcpy(cipher.ChainValue, iv, d->ivLength);
    if (cipher.SessionEncipher(d->cipher, data, dataLength, derived.data(), &derivedLength, 1) != CKR_OK)
      return f.Error(CKR_DEVICE_ERROR, "Crypto Operation Error");
  }

  const bool onToken = request.Token;
  const keys::SecretKeyFields fields = keys::FieldsOf(request);
  const bool extractable = request.Extractable;
  auto build = [&](uint8_t keyId) {
    NewObject o;
    keys::AddSecretKeyHead(o, request.Class, onToken, fields, keyType);
    keys::AddSecretKeyUse(o, fields,
                          {request.Local, request.Sensitive, extractable, request.AlwaysSensitive,
                           request.NeverExtractable},
                          derived.data(), derivedLength);
    // CKA_KEY_GEN_MECHANISM records the derivation mechanism, not a key generation one.
    o.Ulong(CKA_KEY_GEN_MECHANISM, d->mechanism);
    o.Byte(CKA_KEY_ID, keyId);
    return o.Create(phKey);
  };

  if (!onToken) {
    // A derived session key always gets CKA_KEY_ID 0.
    rv = build(0);
    if (rv != CKR_OK) return f.Error(rv, "Object Creation Error");
    session->ObjectList.Add(*phKey);
    dc.LOG("C_DeriveKey Success: Session Secret Key Derived", static_cast<unsigned long>(*phKey));
    return f.Ok();
  }

  // As with generation, a derived token key must be non-extractable, and its label and ID are
  // limited to 32 bytes.
  if (extractable) return f.Error(CKR_TEMPLATE_INCONSISTENT, "deriveExtract is True");
  rv = keys::CheckLabelAndId(f, request.LabelLength, request.IdLength, kDeriveLabelLimit,
                             "Token: true, ID/LABEL should be present",
                             "Token: true, ID/LABEL should be not exceed 32 bytes");
  if (rv != CKR_OK) return rv;
  uint8_t record = 0;
  TokenStore store = access.Store();
  rv = keys::FreeSecretKeyRecord(f, store, nullptr, &record);
  if (rv != CKR_OK) return rv;
  const uint8_t code = keys::CardKeyTypeCode(keyType, keyType == CKK_AES ? 16 : derivedLength, true);
  CardFileInfo fci;
  // The symmetric key file's record size must be above 13. Six of its bytes are not key, as
  // kKeyRecordOverhead says.
  if (!store.SelectSymmetricKeyFile(&fci) || fci.SizeOrRecords[0] <= 13)
    return f.Error(CKR_DEVICE_ERROR, "RecordSize.MRL Error");
  // At most record size minus 6 bytes of the derived value are written. For example, 32 derived
  // bytes into 30-byte records stores 24.
  const CK_ULONG stored = std::min<CK_ULONG>(derivedLength, fci.SizeOrRecords[0] - kKeyRecordOverhead);
  rv = keys::SaveTokenSecretKey(f, access.Facade(), token, slot, record, derived.data(), static_cast<uint8_t>(stored),
                                code, fields, "Failed to create token secret key object", build, phKey);
  if (rv != CKR_OK) return rv;
  return f.Ok();
}
