// C_WrapKey exports a session secret key encrypted under a secret key (on the
// host or on the card) or under a token RSA public key; C_UnwrapKey reverses
// it and makes a secret key object in the session or on the token.
#include <algorithm>
#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"
#include "HeldSecretKey.h"
#include "KeyEntries.h"
#include "LoadTokenObjects.h"
#include "Reader.h"
#include "SessionToken.h"
#include "Tavu5Token/KeyFiles.h"
#include "Token.h"
#include "TokenRsa.h"
#include "TokenState.h"

namespace {

// Used as the default when CKA_CLASS or CKA_KEY_TYPE is absent, so a key missing either one fails
// the class and type checks.
constexpr CK_ULONG kAllOnes = ~static_cast<CK_ULONG>(0);
// The most bytes allowed for the label and for the ID of a token key made by unwrapping.
constexpr CK_ULONG kLabelLimit = 64;
// The largest secret key value that is wrapped or unwrapped.
constexpr CK_ULONG kKeyBuffer = 32;
// A session secret key used to wrap or unwrap.
constexpr CK_ULONG kWrappingKeyLimit = 128;
// A caller buffer smaller than this is refused for RSA wrapping before the modulus length is
// compared.
constexpr CK_ULONG kRsaMinimumBuffer = 128;
// The largest modulus in bytes (4096 bits); it also bounds the wrapped key length accepted by
// C_UnwrapKey.
constexpr CK_ULONG kRsaMaximum = 512;
using TokenProfile::kPrivateKeyFiles;
using TokenProfile::kPublicKeyFiles;

// The key family that a wrapping mechanism requires.
enum class Family { Rsa, Des, Des3, Aes };

struct WrapMechanism {
  CK_MECHANISM_TYPE type;
  Family family;
  CK_ULONG ivLength;  // 0: no parameter
  // When true, wrapping appends PKCS#7 padding and unwrapping strips it.
  bool pad;
};

// Only these mechanisms are served, even if C_GetMechanismInfo reports a wrap or unwrap flag for
// another one.
constexpr WrapMechanism kMechanisms[] = {
    {CKM_RSA_PKCS, Family::Rsa, 0, false},     {CKM_RSA_X_509, Family::Rsa, 0, false},
    {CKM_DES_ECB, Family::Des, 0, false},      {CKM_DES3_ECB, Family::Des3, 0, false},
    {CKM_AES_ECB, Family::Aes, 0, false},      {CKM_DES_CBC, Family::Des, 8, false},
    {CKM_DES_CBC_PAD, Family::Des, 8, true},   {CKM_DES3_CBC, Family::Des3, 8, false},
    {CKM_DES3_CBC_PAD, Family::Des3, 8, true}, {CKM_AES_CBC, Family::Aes, 16, false},
    {CKM_AES_CBC_PAD, Family::Aes, 16, true},
};

// Linear search of kMechanisms; returns null for any type that is not listed.
const WrapMechanism* MechanismOf(CK_MECHANISM_TYPE type) {
  for (const WrapMechanism& m : kMechanisms)
    if (m.type == type) return &m;
  return nullptr;
}

bool IsSymmetricType(CK_KEY_TYPE type) {
  return type == CKK_DES || type == CKK_DES2 || type == CKK_DES3 || type == CKK_AES;
}

bool IsKeyType(CK_KEY_TYPE type) { return type == CKK_RSA || IsSymmetricType(type); }

// Rsa accepts every type, so an RSA mechanism paired with a secret wrapping key passes this check
// and is refused later in each entry.
bool FamilyFits(Family family, CK_KEY_TYPE type) {
  switch (family) {
    case Family::Des:
      return type == CKK_DES;
    case Family::Des3:
      return type == CKK_DES2 || type == CKK_DES3;
    case Family::Aes:
      return type == CKK_AES;
    case Family::Rsa:
      return true;
  }
  return false;
}

// The default branch answers for Aes; Rsa never reaches here, because FamilyFits accepts it.
const char* FamilyMismatch(Family family) {
  switch (family) {
    case Family::Des:
      return "Mechanism provided is Single DES but wrapping key is not Single DES";
    case Family::Des3:
      return "Mechanism provided is Triple DES but wrapping key is not Triple DES";
    default:
      return "Mechanism provided is AES but wrapping key is not AES";
  }
}

// The IV of a CBC mechanism: its parameter must be exactly the IV.
bool IvGiven(const WrapMechanism& m, const CK_MECHANISM& mechanism) {
  // For example, CKM_AES_CBC needs a non-null parameter of exactly 16 bytes, so an 8-byte
  // parameter is refused. ECB mechanisms ignore the parameter altogether.
  return m.ivLength == 0 || (mechanism.pParameter && mechanism.ulParameterLen == m.ivLength);
}

// Loads a session key's value and the mechanism's IV into the cipher state.
bool LoadSessionKey(CipherClass& cipher, const CK_OBJECT& key, const WrapMechanism& m, const CK_MECHANISM& mechanism) {
  CK_ULONG length = 0;
  const unsigned char* value = attribute::Bytes(key, CKA_VALUE, &length);
  // A key with no CKA_VALUE, or one longer than 128 bytes, is refused before anything is loaded.
  if (!value || length > kWrappingKeyLimit) return false;
  cipher.Key.Assign(static_cast<uint32_t>(length), value);
  // The chain value is cleared before each use, so ECB starts clean and CBC starts from exactly
  // the caller's IV.
  cipher.ClearChainValue();
  if (m.ivLength) std::memcpy(cipher.ChainValue, mechanism.pParameter, m.ivLength);
  return true;
}

// AES answers with 16, its shortest length; the result bounds the padding byte on unwrap and sets
// the shortest raw key length.
CK_ULONG ExpectedLength(CK_KEY_TYPE type) {
  switch (type) {
    case CKK_DES:
      return 8;
    case CKK_DES2:
      return 16;
    case CKK_DES3:
      return 24;
    case CKK_AES:
      return 16;
    default:
      return 0;
  }
}

// A raw RSA block holds the key right-aligned behind zero bytes, so a key
// whose own first bytes are zero cannot be told from the padding: its length
// comes from the requested key type (for AES the template's CKA_VALUE_LEN,
// else the shortest AES length that holds what is left).
CK_ULONG RawKeyLength(CK_KEY_TYPE type, CK_ULONG valueLen, CK_ULONG significant) {
  // For example, a DES3 key whose first byte is zero leaves 23 significant bytes, and max(24, 23)
  // restores 24. For AES with no CKA_VALUE_LEN and 20 significant bytes, the loop picks 24; 40
  // significant bytes are returned unchanged.
  if (type != CKK_AES) return std::max(ExpectedLength(type), significant);
  if (valueLen == 16 || valueLen == 24 || valueLen == 32) return std::max(valueLen, significant);
  for (CK_ULONG length : {16UL, 24UL, 32UL})
    if (significant <= length) return length;
  return significant;
}

}  // namespace

CK_RV entries::C_WrapKey(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                         CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                         CK_ULONG_PTR pulWrappedKeyLen) {
  // Parameters are logged before any check, so the log also records calls that fail.
  f.Param("hSession", hSession);
  if (pMechanism) f.Param("pMechanism->mechanism", pMechanism->mechanism);
  f.Param("hWrappingKey", hWrappingKey);
  f.Param("hKey", hKey);
  if (pulWrappedKeyLen) f.Param("*pulWrappedKeyLen", *pulWrappedKeyLen);
  // No reader object means C_Initialize has not run.
  if (!pReaderClass) return f.Error(CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED");
  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_INFO info{};
  // kUseLookup checks the session handle, reads its information and requires a logged-in user.
  CK_RV rv = ResolveSession(f, hSession, keys::kUseLookup, &session, &info);
  if (rv != CKR_OK) return rv;
  // Argument checks follow the session lookup, so a bad session handle is reported ahead of bad
  // pointers.
  if (!pMechanism || !pulWrappedKeyLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  CK_MECHANISM_INFO mechanismInfo{};
  rv = keys::MechanismInfo(info.slotID, pMechanism->mechanism, &mechanismInfo);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  // The slot must advertise CKF_WRAP for the mechanism, and the mechanism must also appear in
  // kMechanisms.
  if (!(mechanismInfo.flags & CKF_WRAP))
    return f.Error(CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID MechanismInfo.flags & CKF_WRAP false");
  const WrapMechanism* m = MechanismOf(pMechanism->mechanism);
  if (!m) return f.Error(CKR_MECHANISM_INVALID, "Provided Mechanism is not supported");
  if (!IvGiven(*m, *pMechanism))
    return f.Error(CKR_MECHANISM_INVALID, m->family == Family::Aes
                                              ? "AES CBC Mechanism supported, but no Initial Vector Detected"
                                              : "DES CBC Mechanism supported, but no Initial Vector Detected");

  const CK_SLOT_ID slot = info.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  // The pending-reload flag is read before the refresh, so the log line appears only when a reload
  // was due.
  const bool reload = token.ReloadObjects != 0;
  // Token objects are refreshed inside the held transaction before any handle is looked up.
  rv = RefreshTokenObjects(slot, hSession, &access.Facade(), objects::SessionCheck);
  if (reload) dc.LOG("C_WrapKey: MyTOKENLoadObjects Loaded returned val = ", static_cast<unsigned long>(rv));
  if (rv != CKR_OK) return f.Error(rv, "LoadAllTokenObjects Error");

  // Only keys this session can see are used.
  CK_OBJECT* wrapping = keys::VisibleObject(*session, hWrappingKey);
  if (!wrapping)
    return f.Verbatim("C_WrapKey() Exit ERROR: WRAPPER - OBJECT_GetAttribute Error ", CKR_KEY_HANDLE_INVALID);
  const CK_ULONG wrappingClass = attribute::Ulong(*wrapping, CKA_CLASS, kAllOnes);
  const CK_KEY_TYPE wrappingType = attribute::Ulong(*wrapping, CKA_KEY_TYPE, kAllOnes);
  // The wrapping key must be a public or secret key, of type RSA or a symmetric type.
  if ((wrappingClass != CKO_PUBLIC_KEY && wrappingClass != CKO_SECRET_KEY) || !IsKeyType(wrappingType))
    return f.Error(CKR_FUNCTION_FAILED, "CKR_KEY_FUNCTION_NOT_PERMITTED");
  if (!attribute::Flag(*wrapping, CKA_WRAP, false))
    return f.Error(CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_FUNCTION_NOT_PERMITTED");

  CK_OBJECT* wrapped = keys::VisibleObject(*session, hKey);
  if (!wrapped) return f.Error(CKR_KEY_HANDLE_INVALID, "WRAPEE - OBJECT_GetAttribute Error");
  // Only an extractable, session-only (CKA_TOKEN false) symmetric key can be wrapped.
  if (!attribute::Flag(*wrapped, CKA_EXTRACTABLE, false) || attribute::Flag(*wrapped, CKA_TOKEN, false) ||
      !IsSymmetricType(attribute::Ulong(*wrapped, CKA_KEY_TYPE, kAllOnes)))
    return f.Error(CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_FUNCTION_NOT_PERMITTED");
  CK_ULONG valueLength = 0;
  const unsigned char* value = attribute::Bytes(*wrapped, CKA_VALUE, &valueLength);
  if (!value) return f.Error(CKR_ATTRIBUTE_TYPE_INVALID, "WRAPEE - OBJECT_GetAttribute Error");
  // A value over 32 bytes is refused, matching the largest key the unwrap side accepts.
  if (valueLength > kKeyBuffer) return f.Error(CKR_BUFFER_TOO_SMALL, "WRAPEE - OBJECT_GetAttribute Error");

  CipherClass& cipher = *session->pCipher;
  if (wrappingClass == CKO_SECRET_KEY) {
    if (!FamilyFits(m->family, wrappingType)) return f.Error(CKR_MECHANISM_INVALID, FamilyMismatch(m->family));
    // Only an 8-byte key is caught here: it cannot fill one 16-byte AES block without padding.
    if (m->family == Family::Aes && m->type != CKM_AES_CBC_PAD && valueLength == 8)
      return f.Error(CKR_MECHANISM_INVALID,
                     "Key to Wrap is Single DES (8 bytes) but AES mechanism support (16 bytes) try CKM_AES_CBC_PAD");
    // PKCS#7 padding to the cipher's block.
    const CK_ULONG block = m->family == Family::Aes ? 16 : 8;
    // For example, AES with padding and a 24-byte key adds 16 - 8 = 8 bytes, giving 32. DES with
    // padding and a 16-byte key adds a full block of 8, giving 24. Without padding nothing is
    // added.
    const CK_ULONG padding = m->pad ? block - valueLength % block : 0;
    const CK_ULONG padded = valueLength + padding;
    SecureBuffer plain(padded);
    if (valueLength) std::memcpy(plain.data(), value, valueLength);
    std::memset(plain.data() + valueLength, static_cast<int>(padding), padding);
    // A null output buffer is a size query: the padded length is returned and nothing is
    // enciphered.
    if (!pWrappedKey) {
      *pulWrappedKeyLen = padded;
      return f.Ok();
    }
    // The required length is written back with the error, so the caller can retry.
    if (*pulWrappedKeyLen < padded) {
      *pulWrappedKeyLen = padded;
      return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer Too Small");
    }
    // The RSA mechanisms pass the family check but no secret key runs them.
    if (m->family == Family::Rsa) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    if (attribute::Flag(*wrapping, CKA_TOKEN, false)) {
      // The card key is addressed by the first byte of CKA_KEY_ID, with 0xFF when the attribute is
      // absent.
      const uint8_t keyId = attribute::FirstByte(*wrapping, CKA_KEY_ID, 0xFF);
      unsigned long produced = *pulWrappedKeyLen;
      // The command carries the key in clear: it stays out of the log.
      DebugClass::SecretScope secret(dc);
      if (cipher.MseSet(&access.Facade(), pMechanism, keyId, 0) != 1) return f.Error(CKR_DEVICE_ERROR, "Device Error");
      if (CK_RV held = HeldSecretKeyOnCard(slot, access.Facade(), hWrappingKey, *pMechanism); held != CKR_OK)
        return crypto::KeyUseError(f, held, "Device Error");
      // produced starts at the caller's capacity and comes back as the count the card wrote.
      if (access.Facade().Encipher(plain.data(), padded, pWrappedKey, &produced, true) != 1)
        return f.Error(CKR_DEVICE_ERROR, "Device Error");
      *pulWrappedKeyLen = produced;
    } else {
      if (!LoadSessionKey(cipher, *wrapping, *m, *pMechanism))
        return f.Error(CKR_DEVICE_ERROR, "Crypto Operation Error Error Code");
      // The value itself stays out of the log.
      dc.LOG("C_WrapKey() - bValue", static_cast<unsigned long>(padded));
      CK_ULONG produced = *pulWrappedKeyLen;
      // The session cipher runs the mechanism with the key and IV that LoadSessionKey set.
      // C_UnwrapKey makes the same call with 0 as the last argument.
      rv = cipher.SessionEncipher(m->type, plain.data(), padded, pWrappedKey, &produced, 1);
      if (rv != CKR_OK) return f.Error(CKR_DEVICE_ERROR, "Crypto Operation Error Error Code");
      *pulWrappedKeyLen = produced;
    }
    dc.LOG("C_WrapKey: Wrap Secret Key with another Secret Key success");
    return f.Ok();
  }

  // A token RSA public key: the card applies the public key file of its pair.
  CK_ULONG modulusLength = 0;
  // An RSA wrapping key needs both CKA_MODULUS and CKA_MODULUS_BITS; the modulus byte count sets
  // the output size.
  if (!attribute::Bytes(*wrapping, CKA_MODULUS, &modulusLength) ||
      !wrapping->AttributeList.GetAttribute(CKA_MODULUS_BITS))
    return f.Error(CKR_ATTRIBUTE_TYPE_INVALID, "MODULUS - OBJECT_GetAttribute Error");
  if (m->family != Family::Rsa)
    return f.Error(CKR_MECHANISM_INVALID, "Invalid Mechanism: !CKM_RSA_PKCS && !CKM_RSA_X_509");
  // A size query answers with the modulus length.
  if (!pWrappedKey) {
    *pulWrappedKeyLen = modulusLength;
    return f.Ok();
  }
  // For example, a 100-byte buffer is told 128 even when the modulus is 256 bytes; the modulus
  // comparison below then asks for 256.
  if (*pulWrappedKeyLen < kRsaMinimumBuffer) {
    *pulWrappedKeyLen = kRsaMinimumBuffer;
    return f.Verbatim("C_WrapKey() Exit - Buffer Too Small: Error ", CKR_BUFFER_TOO_SMALL);
  }
  // Key ID 0 is refused; any other ID selects public key file kPublicKeyFiles + k.
  const uint8_t k = attribute::FirstByte(*wrapping, CKA_KEY_ID, 0xFF);
  if (k == 0) return f.Error(CKR_DEVICE_ERROR, "KEY ID INVALID");
  cipher.KeyFileId = static_cast<uint16_t>(kPublicKeyFiles + k);
  if (cipher.MseSet(&access.Facade(), pMechanism, k, 0) != 1) return f.Error(CKR_DEVICE_ERROR, "KEY ID INVALID");
  if (*pulWrappedKeyLen < modulusLength) {
    *pulWrappedKeyLen = modulusLength;
    return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer Too Small");
  }
  // This bound keeps the output within the 512-byte result array below.
  if (modulusLength > kRsaMaximum) return f.Error(CKR_KEY_SIZE_RANGE, "AsymmetricEncrypt Error");
  SecureBuffer block(modulusLength);
  if (m->type == CKM_RSA_PKCS) {
    // CKM_RSA_PKCS gets a padded encryption block; CKM_RSA_X_509 places the key right-aligned in
    // the block.
    rv = TokenRsa::BuildEncryptionBlock(value, valueLength, block.data(), modulusLength);
    if (rv != CKR_OK) return f.Error(rv, "AsymmetricEncrypt Error");
  } else {
    if (valueLength > modulusLength) return f.Error(CKR_KEY_SIZE_RANGE, "AsymmetricEncrypt Error");
    std::memcpy(block.data() + modulusLength - valueLength, value, valueLength);
  }
  unsigned char result[kRsaMaximum];
  unsigned long produced = modulusLength;
  Tavu5TokenBaseClass* profile = access.Profile();
  DebugClass::SecretScope secret(dc);
  // A missing profile, a failed card operation or a result that cannot be aligned to the modulus
  // length all answer with a device error.
  if (!profile || profile->AsymmetricEncrypt(m->type, 0, 0, block.data(), modulusLength, result, &produced) != 1 ||
      !TokenRsa::AlignToModulus(result, produced, modulusLength))
    return f.Error(CKR_DEVICE_ERROR, "AsymmetricEncrypt Error");
  dc.LOGArrayHex("RESULT", result, modulusLength);
  // Exactly one modulus of bytes is returned.
  std::memcpy(pWrappedKey, result, modulusLength);
  *pulWrappedKeyLen = modulusLength;
  dc.LOGArrayHexAscii("pWrappedKey", pWrappedKey, modulusLength);
  return f.Ok();
}

CK_RV entries::C_UnwrapKey(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                           CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen,
                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  f.Param("hSession", hSession);
  if (pMechanism) f.Param("pMechanism->mechanism", pMechanism->mechanism);
  f.Param("hUnwrappingKey", hUnwrappingKey);
  // No wrapped key is longer than the largest modulus: a longer length is
  // refused before the caller's bytes are read, even for the log.
  if (pWrappedKey && ulWrappedKeyLen <= kRsaMaximum)
    dc.LOGArrayHex("Parameter: pWrappedKey = ", pWrappedKey, ulWrappedKeyLen);
  if (pTemplate) DebugShowTemplates(dc, pTemplate, ulAttributeCount);
  if (!pReaderClass) return f.Error(CKR_CRYPTOKI_NOT_INITIALIZED, "CryptoKi not Initialized");
  // The session is looked up directly, and access is checked only after the wrapped-key arguments
  // have been validated.
  CK_SESSION_OBJECT* session = HEC_GetSessionObject(hSession);
  if (!session) return f.Error(CKR_SESSION_HANDLE_INVALID, "Session Handle Invalid");
  // An empty wrapped key is refused before the session information is read.
  if (!pWrappedKey || ulWrappedKeyLen == 0) return f.Error(CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD");
  if (ulWrappedKeyLen > kRsaMaximum) return f.Error(CKR_WRAPPED_KEY_LEN_RANGE, "Wrapped Key Length Range");
  CK_SESSION_INFO info{};
  CK_RV rv = HEC_GetSessionInfo(session, &info);
  if (rv != CKR_OK) return f.Error(rv, "HEC_GetSessionInfo Error");
  rv = keys::CheckUseAccess(info.state);
  if (rv != CKR_OK) return f.Error(rv, "CheckObjectAccess Error");
  // A null template is allowed only with a count of 0.
  if (!pMechanism || !phKey || (!pTemplate && ulAttributeCount))
    return f.Error(CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD");
  CK_MECHANISM_INFO mechanismInfo{};
  rv = keys::MechanismInfo(info.slotID, pMechanism->mechanism, &mechanismInfo);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  if (!(mechanismInfo.flags & CKF_UNWRAP))
    return f.Error(CKR_MECHANISM_INVALID, "Mechanism cannot be used for Unwrap");
  const WrapMechanism* m = MechanismOf(pMechanism->mechanism);
  if (!m) return f.Error(CKR_MECHANISM_INVALID, "Mechanism is not supported");
  if (!IvGiven(*m, *pMechanism))
    return f.Error(CKR_MECHANISM_INVALID, m->family == Family::Aes
                                              ? "AES CBC Mechanism supported, but no Initial Vector Detected"
                                              : "DES CBC Mechanism supported, but no Initial Vector Detected");

  // Only a key this session can see is used.
  CK_OBJECT* unwrapping = keys::VisibleObject(*session, hUnwrappingKey);
  if (!unwrapping) return f.Error(CKR_KEY_HANDLE_INVALID, "OBJECT_GetAttribute Error");
  // The unwrap flag is tested before the class, so a key lacking CKA_UNWRAP reports
  // KEY_NOT_WRAPPABLE whatever its class.
  if (!attribute::Flag(*unwrapping, CKA_UNWRAP, false))
    return f.Error(CKR_KEY_NOT_WRAPPABLE, "Key to used for Unwrapping is invalid");
  const CK_ULONG unwrappingClass = attribute::Ulong(*unwrapping, CKA_CLASS, kAllOnes);
  // Only a private RSA key or a secret key can unwrap.
  if (unwrappingClass != CKO_PRIVATE_KEY && unwrappingClass != CKO_SECRET_KEY)
    return f.Error(CKR_FUNCTION_FAILED, "CKR_KEY_FUNCTION_NOT_PERMITTED");
  const CK_KEY_TYPE unwrappingType = attribute::Ulong(*unwrapping, CKA_KEY_TYPE, kAllOnes);
  if (!IsKeyType(unwrappingType)) return f.Error(CKR_FUNCTION_FAILED, "Function Failed");

  CK_SECRET_KEY_OBJECT request;
  // The template is parsed over these presets, so any attribute it omits keeps its preset value.
  keys::PresetMadeSecretKey(request);
  // A value in the template is refused, however long.
  if (OBJECT_Get_SecretKey_Attr(pTemplate, ulAttributeCount, &request) != CKR_OK || request.ValueLength != 0)
    return f.Error(CKR_ATTRIBUTE_VALUE_INVALID, "Value was supplied");
  const CK_KEY_TYPE keyType = request.KeyType;
  // A template without CKA_KEY_TYPE leaves the preset all-ones value, and the call is refused.
  if (keyType == 0xFFFFFFFFUL) return f.Error(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Information is unavailable");
  if (!IsSymmetricType(keyType)) return f.Error(CKR_TEMPLATE_INCONSISTENT, "TEMPLATE INCONSISTENT");
  // A token object may be made only in a read/write session.
  if (request.Token && !(info.flags & CKF_RW_SESSION)) return f.Error(CKR_SESSION_READ_ONLY, "Session is Read Only");

  const CK_SLOT_ID slot = info.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  CipherClass& cipher = *session->pCipher;
  // The buffer is sized for a whole RSA block, although only up to 32 bytes of it end up as the
  // key.
  SecureBuffer key(kRsaMaximum);
  CK_ULONG keyLength = 0;
  if (unwrappingClass == CKO_SECRET_KEY) {
    // The plain key is at most 32 bytes long, padding included.
    if (ulWrappedKeyLen > kKeyBuffer) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    // RSA mechanisms cannot run with a secret unwrapping key.
    if (m->family == Family::Rsa) return f.Error(CKR_DEVICE_ERROR, "Device Error");
    CK_ULONG produced = kKeyBuffer;
    if (attribute::Flag(*unwrapping, CKA_TOKEN, false)) {
      // The key is judged and used in one transaction: no other process
      // replaces it in between.
      TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
      // The card holds the key at its place still, or the handle has gone.
      if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), hUnwrappingKey, &unwrapping); held != CKR_OK)
        return held;
      // The key ID is read after HeldKeyNow, which receives &unwrapping and so may repoint it. An
      // absent CKA_KEY_ID gives 0 here.
      cipher.KeyId = attribute::FirstByte(*unwrapping, CKA_KEY_ID, 0);
      unsigned long out = kKeyBuffer;
      if (cipher.MseSet(&access.Facade(), pMechanism, cipher.KeyId, 0) != 1)
        return f.Error(CKR_DEVICE_ERROR, "Device Error");
      if (CK_RV held = HeldSecretKeyOnCard(slot, access.Facade(), hUnwrappingKey, *pMechanism); held != CKR_OK)
        return crypto::KeyUseError(f, held, "Device Error");
      // The final false selects the reverse of the wrap direction used in C_WrapKey.
      if (access.Facade().Encipher(pWrappedKey, ulWrappedKeyLen, key.data(), &out, false) != 1)
        return f.Error(CKR_DEVICE_ERROR, "Device Error");
      produced = out;
    } else {
      if (!LoadSessionKey(cipher, *unwrapping, *m, *pMechanism) ||
          cipher.SessionEncipher(m->type, pWrappedKey, ulWrappedKeyLen, key.data(), &produced, 0) != CKR_OK)
        return f.Error(CKR_DEVICE_ERROR, "Crypto Operation Error");
    }
    keyLength = produced;
    // For example, with DES CBC PAD a 16-byte result ending in eight 0x08 bytes trims to an 8-byte
    // key. Bad padding is only logged; the full length stays, and the key-type length check below
    // judges it.
    if (m->pad && keyLength > 0) {
      const uint8_t p = key[keyLength - 1];
      const CK_ULONG expected = ExpectedLength(keyType);
      // A pad byte larger than the type's shortest length, zero, or longer than the data cannot be
      // valid padding.
      if (p > expected || p == 0 || p > keyLength) {
        dc.LOG("C_UnwrapKey: Ambigous Data decrypted 2, padding inconsistent");
      } else if (std::all_of(key.data() + keyLength - p, key.data() + keyLength,
                             [p](unsigned char b) { return b == p; })) {
        keyLength -= p;
      } else {
        dc.LOG("C_UnwrapKey: Ambigous Data decrypted 1, padding inconsistent");
      }
    }
    dc.LOG("C_UnwrapKey: Unwrap Secret Key with another Secret Key success");
  } else {
    if (m->family != Family::Rsa)
      return f.Error(CKR_MECHANISM_INVALID, "mechanism != CKM_RSA_PKCS & != CKM_RSA_X_509");
    if (ulWrappedKeyLen > kRsaMaximum) return f.Error(CKR_WRAPPED_KEY_LEN_RANGE, "AsymmetricDecrypt Error");
    // The card deciphers exactly one modulus.
    const CK_ULONG modulusLength = crypto::ModulusBytes(*unwrapping);
    if (modulusLength != 0 && ulWrappedKeyLen != modulusLength)
      return f.Error(CKR_WRAPPED_KEY_LEN_RANGE, "Wrapped key is not as long as the modulus");
    // The key is judged and used in one transaction: no other process
    // replaces it in between.
    TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
    // The card holds the key at its place still, or the handle has gone.
    if (CK_RV held = crypto::HeldKeyNow(f, *session, access.Facade(), hUnwrappingKey, &unwrapping); held != CKR_OK)
      return held;
    Tavu5TokenBaseClass* profile = access.Profile();
    SecureBuffer block(kRsaMaximum);
    unsigned long blockLength = 0;
    bool decrypted = false;
    // Up to two attempts are made. Each one sets the security environment again with both 0 and 1
    // and resets the output capacity.
    for (int attempt = 0; attempt < 2 && !decrypted; ++attempt) {
      if (attempt == 1) dc.LOG("Attempting AsymmetricDecrypt again..");
      const uint8_t k = attribute::FirstByte(*unwrapping, CKA_KEY_ID, 0xFF);
      // Key ID 0 is refused; any other ID selects private key file kPrivateKeyFiles + k.
      if (k == 0) return f.Error(CKR_DEVICE_ERROR, "Device Error");
      cipher.KeyFileId = static_cast<uint16_t>(kPrivateKeyFiles + k);
      if (cipher.MseSet(&access.Facade(), pMechanism, k, 0) != 1 ||
          cipher.MseSet(&access.Facade(), pMechanism, k, 1) != 1)
        return f.Error(CKR_DEVICE_ERROR, "Device Error");
      blockLength = kRsaMaximum;
      decrypted = profile && profile->AsymmetricDecrypt(m->type, 0, 0, pWrappedKey, ulWrappedKeyLen, block.data(),
                                                        &blockLength) == 1;
    }
    // The decrypted block is brought to exactly the wrapped length, which the code treats as the
    // modulus length from here on.
    if (!decrypted || !TokenRsa::AlignToModulus(block.data(), blockLength, ulWrappedKeyLen))
      return f.Error(CKR_DEVICE_ERROR, "AsymmetricDecrypt Error");
    blockLength = ulWrappedKeyLen;
    CK_ULONG start = 0;
    if (m->type == CKM_RSA_PKCS) {
      // The PKCS#1 block is 00 02, nonzero padding, 00, then the key. For example, in a 128-byte
      // block with the separator at 111, start is 112 and the key is 16 bytes.
      if (blockLength < 2 || block[0] != 0x00 || block[1] != 0x02)
        return f.Error(CKR_FUNCTION_FAILED, "mechanism != CKM_RSA_PKCS & != CKM_RSA_X_509");
      CK_ULONG i = 2;
      while (i < blockLength && block[i] != 0x00) ++i;
      if (i >= blockLength) return f.Error(CKR_FUNCTION_FAILED, "(i >= keylen)");
      start = i + 1;
    } else {
      // A raw block must start with zero. Leading zeros are skipped, and RawKeyLength then moves
      // the start back over zero bytes that belong to the key itself.
      if (blockLength == 0 || block[0] != 0x00) return f.Error(CKR_FUNCTION_FAILED, "(temp[0] != 0)");
      while (start < blockLength && block[start] == 0x00) ++start;
      if (start >= blockLength) return f.Error(CKR_FUNCTION_FAILED, "(i >= keylen)");
      // For example, a 128-byte block carrying a 24-byte DES3 key with a leading zero byte leaves
      // start at 105; wanted is 24, so start becomes 104.
      const CK_ULONG wanted = RawKeyLength(keyType, request.ValueLen, blockLength - start);
      // A wanted length longer than the block leaves start where the zero scan put it.
      if (wanted <= blockLength) start = blockLength - wanted;
    }
    // The unwrapped key must fit a secret key value.
    if (blockLength - start > kKeyBuffer) return f.Error(CKR_WRAPPED_KEY_INVALID, "(i >= keylen)");
    keyLength = blockLength - start;
    std::memcpy(key.data(), block.data() + start, keyLength);
  }

  // The key bytes themselves stay out of the log.
  dc.LOG("KEY IS", static_cast<unsigned long>(keyLength));
  // The recovered length must match the requested type; the default branch covers AES, the only
  // symmetric type left.
  switch (keyType) {
    case CKK_DES:
      if (keyLength != 8)
        return f.Error(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Single DES Key but Key Length is not 8");
      break;
    case CKK_DES2:
      if (keyLength != 16)
        return f.Error(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Triple DES (16 bytes) Key but Key Length is not 16");
      break;
    case CKK_DES3:
      if (keyLength != 24)
        return f.Error(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Triple DES (24 bytes) Key but Key Length is not 24");
      break;
    default:
      if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        return f.Error(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "AES Key but Key Length is not 16, 24 or 32");
      break;
  }

  const bool onToken = request.Token;
  const keys::SecretKeyFields fields = keys::FieldsOf(request);
  // A session key can always be wrapped again.
  const bool extractable = onToken ? request.Extractable : true;
  const bool alwaysSensitive = onToken ? request.AlwaysSensitive : false;
  const bool neverExtractable = onToken ? request.NeverExtractable : false;
  // build makes the object with key ID 0 for a session key, or with the directory record for a
  // token key. CKA_LOCAL is always false, since the key was not generated here.
  auto build = [&](uint8_t keyId) {
    NewObject o;
    keys::AddSecretKeyHead(o, request.Class, onToken, fields, keyType);
    keys::AddSecretKeyUse(o, fields, {false, request.Sensitive, extractable, alwaysSensitive, neverExtractable},
                          key.data(), keyLength);
    o.Byte(CKA_KEY_ID, keyId);
    return o.Create(phKey);
  };

  if (!onToken) {
    rv = build(0);
    if (rv != CKR_OK) return f.Error(rv, "Object Creation Error");
    // The new handle joins the session's object list, so VisibleObject finds it in this session.
    session->ObjectList.Add(*phKey);
    dc.LOG("C_UnwrapKey() - *phKey = ", static_cast<unsigned long>(*phKey));
    return f.Ok();
  }

  // An extractable token key is refused before any card record is taken.
  if (extractable) return f.Error(CKR_TEMPLATE_INCONSISTENT, "unwrapExtract is True");
  rv = keys::CheckLabelAndId(f, request.LabelLength, request.IdLength, kLabelLimit,
                             "Token: true, CKA_ID / LABEL should be present",
                             "Token: true, CKA_ID / LABEL should be not exceed 64 bytes");
  if (rv != CKR_OK) return rv;
  // Unlike the unwrap step above, the token is opened here without a held transaction.
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::None);
  uint8_t record = 0;
  TokenStore store = access.Store();
  rv = keys::FreeSecretKeyRecord(f, store, "C_UnwrapKey() Exit - ERROR: Failed to access free index data",
                                 &record);
  if (rv != CKR_OK) return rv;
  // For example, an AES key of 32 bytes on the 32 KB card gives code 0 and is refused below.
  const uint8_t code = keys::CardKeyTypeCode(keyType, keyLength, token.CardVersion == CardVersions::k64K);
  if (code == 0) return f.Error(CKR_DEVICE_ERROR, "Save To Token: Token does not support AES 192 and AES 256");
  // keyLength is at most 32 at this point, so it fits the uint8_t length.
  rv = keys::SaveTokenSecretKey(f, access.Facade(), token, slot, record, key.data(), static_cast<uint8_t>(keyLength),
                                code, fields, "SaveToCard Error", build, phKey);
  if (rv != CKR_OK) return rv;
  dc.LOG("C_UnwrapKey() - Token Secret Key Saved *phKey = ", static_cast<unsigned long>(*phKey));
  return f.Ok();
}
