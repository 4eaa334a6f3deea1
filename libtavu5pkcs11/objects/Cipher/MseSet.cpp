// MANAGE SECURITY ENVIRONMENT SET for a key on the card.
#include <cstring>
#include <initializer_list>

#include "Cipher.h"
#include "Debug.h"
#include "Tavu5Token.h"

namespace {

// Tags that open the template: kTagSignature is chosen only for an RSA mechanism with
// templateChoice 1, and kTagConfidentiality for every other case that builds.
constexpr uint8_t kTagSignature = 0xB6;
constexpr uint8_t kTagConfidentiality = 0xB8;
// The card's answer when its security environment memory is full.
constexpr unsigned short kSwMemoryFull = 0x6A84;

// The control reference template: tag, length, 80 01 algorithm, rest.
struct Template {
  // Two header bytes plus 27 bytes of body, the largest body built: 3 for the algorithm element,
  // 18 for a 16-byte IV element and 6 for the key reference, as in AES CBC with a 16-byte
  // parameter.
  unsigned char bytes[2 + 27] = {};
  size_t size = 0;

  // Appends without a bounds check, so every path through BuildTemplate must stay within the 29
  // bytes of the buffer.
  void Put(std::initializer_list<unsigned char> part) {
    for (unsigned char b : part) bytes[size++] = b;
  }
};

// Key file reference of an RSA template: 81 02 FID 95 01 usage.
void PutKeyFile(Template& t, uint16_t keyFileId, unsigned char usage) {
  // High byte of the file ID first, e.g. 0x4F02 is written as 4F 02.
  t.Put({0x81, 0x02, static_cast<unsigned char>(keyFileId >> 8), static_cast<unsigned char>(keyFileId & 0xFF), 0x95,
         0x01, usage});
}

// IV element 87 L, only for an 8- or 16-byte parameter.
void PutIv(Template& t, const CK_MECHANISM& mechanism) {
  if (mechanism.pParameter == nullptr) return;
  if (mechanism.ulParameterLen != 8 && mechanism.ulParameterLen != 16) return;
  // The element length is the parameter length, 08 or 10 hex; a parameter of any other length, or
  // none, leaves the template without an IV element.
  t.Put({0x87, static_cast<unsigned char>(mechanism.ulParameterLen)});
  std::memcpy(t.bytes + t.size, mechanism.pParameter, mechanism.ulParameterLen);
  t.size += mechanism.ulParameterLen;
}

// Secret key reference: 83 01 (keyId XOR 80) 95 01 FF.
void PutKeyReference(Template& t, uint8_t keyId) {
  // Flipping the top bit turns keyId 0x01 into 0x81 and keyId 0x81 into 0x01.
  t.Put({0x83, 0x01, static_cast<unsigned char>(keyId ^ 0x80), 0x95, 0x01, 0xFF});
}

// False for mechanisms that take no security environment.
bool BuildTemplate(Template& t, const CK_MECHANISM& mechanism, uint16_t keyFileId, uint8_t keyId,
                   uint8_t templateChoice) {
  // Writes the tag with a placeholder length of 0, which is patched at the end once the whole size
  // is known.
  auto head = [&](uint8_t tag, uint8_t algorithm) { t.Put({tag, 0x00, 0x80, 0x01, algorithm}); };
  auto secret = [&](uint8_t algorithm, bool withIv) {
    head(kTagConfidentiality, algorithm);
    if (withIv) PutIv(t, mechanism);
    PutKeyReference(t, keyId);
  };
  // Any mechanism not listed here returns false before the length is patched, and MseSet then
  // sends nothing to the card.
  switch (mechanism.mechanism) {
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
      if (templateChoice == 1) {
        head(kTagSignature, 0x10);
      } else {
        head(kTagConfidentiality, 0x12);
      }
      PutKeyFile(t, keyFileId, 0xFF);
      break;
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
      head(kTagConfidentiality, 0x13);
      PutKeyFile(t, keyFileId, 0x40);
      break;
    case CKM_DES_ECB:
      secret(0x01, false);
      break;
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
      secret(0x03, true);
      break;
    case CKM_DES3_ECB:
      secret(0x00, false);
      break;
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      secret(0x02, true);
      break;
    case CKM_AES_ECB:
      secret(0x04, false);
      break;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      secret(0x06, true);
      break;
    default:
      return false;
  }
  // The length byte counts everything after the tag and itself: DES ECB gives 5 + 6 = 11 bytes, so
  // 09; AES CBC with a 16-byte IV gives 29 bytes, so 1B.
  t.bytes[1] = static_cast<unsigned char>(t.size - 2);
  return true;
}

}  // namespace

// Returns 1 when the card accepts the template and 0 otherwise, including for a null mechanism, an
// unsupported one or a null facade. t.bytes is passed without its size; its second byte holds the
// body length.
int CipherClass::MseSet(Tavu5TokenClass* facade, const CK_MECHANISM* mechanism, uint8_t keyId, uint8_t templateChoice) {
  DebugClass& log = Logger();
  log.LOG("CipherClass::MseSet() - Enter.");
  Template t;
  if (mechanism == nullptr || !BuildTemplate(t, *mechanism, KeyFileId, keyId, templateChoice)) {
    log.LOG("CipherClass::MseSet(): Mechanism Invalid.");
    log.LOG("CipherClass::MseSet() - Exit.");
    return 0;
  }
  if (facade != nullptr) {
    unsigned short sw = 0;
    if (facade->SetSecurityEnvironment(t.bytes, &sw) == 1) {
      log.LOG("CipherClass::MseSet: OK..");
      return 1;
    }
    // Only the memory-full status gets one retry, after the environment is cleared; any other
    // status, or a second failure, ends in 0.
    if (sw == kSwMemoryFull) {
      log.LOG("CipherClass::MseSet: Error Full of Memory ... SelectFile then Retry MseSet");
      facade->ClearSecurityEnvironment();
      if (facade->SetSecurityEnvironment(t.bytes, &sw) == 1) {
        log.LOG("CipherClass::MseSet: OK..");
        return 1;
      }
    }
  }
  log.LOG("CipherClass::MseSet: Error..");
  log.LOG("CipherClass::MseSet() - Exit.");
  return 0;
}
