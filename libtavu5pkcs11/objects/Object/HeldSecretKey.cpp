// A held token secret key judged by the card by a block it enciphered before.
#include "HeldSecretKey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "Debug.h"
#include "SecureBuffer.h"
#include "Tavu5Token.h"
#include "Token.h"
#include "TokenState.h"

namespace {

constexpr size_t kLargestBlock = 16;

// A symmetric environment as MseSet sets it: the cipher's block, and the IV
// the card starts CBC from at each command (the mechanism's parameter, zero
// when it gives none); ECB has none, which is a zero IV here.
struct Environment {
  size_t block = 0;
  unsigned char iv[kLargestBlock] = {};
};

bool EnvironmentOf(const CK_MECHANISM& mechanism, Environment* environment) {
  bool cbc = true;
  switch (mechanism.mechanism) {
    case CKM_DES_ECB:
    case CKM_DES3_ECB:
      cbc = false;
      environment->block = 8;
      break;
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      environment->block = 8;
      break;
    case CKM_AES_ECB:
      cbc = false;
      environment->block = 16;
      break;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      environment->block = 16;
      break;
    default:
      return false;
  }
  if (cbc && mechanism.pParameter && mechanism.ulParameterLen == environment->block)
    std::memcpy(environment->iv, mechanism.pParameter, environment->block);
  return true;
}

void Xor(const unsigned char* a, const unsigned char* b, size_t length, unsigned char* out) {
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

}  // namespace

void KeepKnownBlock(CK_OBJECT& key, const CK_MECHANISM& environment, const unsigned char* in,
                    const unsigned char* out, bool encrypt) {
  Environment e;
  if (key.Known.knownBlock.size() != 0 || !in || !out || !EnvironmentOf(environment, &e)) return;
  // The block the card's cipher itself took and gave: the first block of a
  // CBC chain entered it XORed with the IV.
  const size_t block = e.block;
  SecureBuffer known(2 * block);
  const unsigned char* plain = encrypt ? in : out;
  const unsigned char* cipher = encrypt ? out : in;
  Xor(plain, e.iv, block, known.data());
  std::memcpy(known.data() + block, cipher, block);
  key.Known.knownBlock = std::move(known);
}

void MarkForCardCheck(CK_OBJECT& object) {
  if (object.Known.knownBlock.size() != 0) object.Known.cardCheckDue = true;
}

CK_RV HeldSecretKeyOnCard(CK_SLOT_ID slot, Tavu5TokenClass& facade, CK_OBJECT_HANDLE handle,
                          const CK_MECHANISM& environment) {
  CK_OBJECT* key = gCryptokiObjectMaps.GetObject(handle);
  if (!key) return CKR_KEY_HANDLE_INVALID;
  CardKnowledge& known = key->Known;
  Environment e;
  if (!known.cardCheckDue || !EnvironmentOf(environment, &e) || known.knownBlock.size() != 2 * e.block)
    return CKR_OK;
  const size_t block = e.block;
  SecureBuffer probe(block);
  Xor(known.knownBlock.data(), e.iv, block, probe.data());
  SecureBuffer answer(block);
  unsigned long produced = block;
  DebugClass& log = TokenRecords::LogOf(facade.GetCard());
  {
    // Neither block goes to the log.
    DebugClass::SecretScope secret(log);
    if (facade.Encipher(probe.data(), block, answer.data(), &produced, true) < 1 || produced != block)
      return CKR_DEVICE_ERROR;
  }
  if (CRYPTO_memcmp(answer.data(), known.knownBlock.data() + block, block) == 0) {
    known.cardCheckDue = false;
    return CKR_OK;
  }
  log.LOG("HeldSecretKeyOnCard: another key is in the place of the held key");
  if (slot < kMaxSlots) {
    g_ObjectList[slot].Remove(handle);
    gTokenInfo[slot].ReloadObjects = 1;
  }
  delete key;
  return CKR_KEY_HANDLE_INVALID;
}
