// The token module as an application drives it to sign, over a card whose
// every answer comes from the input: C_Initialize, the slot list, the token
// information, a session with the User PIN's log-in, a search of all objects
// with a few attributes of each, a signature with the first private key, and
// C_Finalize.
#include <cstring>
#include <vector>

#include "Harness.h"
#include "ModulePcsc.h"
#include "ModuleReach.h"
#include "VexaPkcs11.h"

namespace {

// Cleared at the start of each run and read through LastModuleReach after it, so it holds only the
// last run's answers.
fuzz::ModuleReach gReach;

void ReadAttributes(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_OBJECT_CLASS* objectClass) {
  CK_ATTRIBUTE fixed[] = {{CKA_CLASS, objectClass, sizeof(*objectClass)}};
  // A failed read leaves a class that matches no object class, so the caller never takes the
  // object as a private key.
  if (C_GetAttributeValue(h, o, fixed, 1) != CKR_OK) *objectClass = ~CK_ULONG{0};
  for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID, CKA_VALUE, CKA_MODULUS}) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    // The first call asks only for the length; CK_UNAVAILABLE_INFORMATION marks an attribute the
    // module will not give.
    if (C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    FUZZ_CHECK(a.ulValueLen < (1u << 20));
    // One byte more than the length, so a zero length still gives a valid data pointer.
    std::vector<unsigned char> value(a.ulValueLen + 1);
    a.pValue = value.data();
    C_GetAttributeValue(h, o, &a, 1);
  }
}

void Sign(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type) {
  CK_MECHANISM mechanism{type, nullptr, 0};
  gReach.signInit.push_back(C_SignInit(h, &mechanism, key));
  if (gReach.signInit.back() != CKR_OK) return;
  unsigned char message[] = "signed by the fuzz target";
  CK_ULONG length = 0;
  // The null buffer asks for the signature length; 512 bytes is the signature of a 4096-bit RSA
  // key, the bound the check allows.
  if (C_Sign(h, message, sizeof(message), nullptr, &length) != CKR_OK) return;
  FUZZ_CHECK(length > 0 && length <= 512);
  std::vector<unsigned char> signature(length);
  if (C_Sign(h, message, sizeof(message), signature.data(), &length) == CKR_OK) gReach.signatures.push_back(length);
}

void SignWithToken(fuzz::FakeReader& reader) {
  gReach = {};
  // Must come before C_Initialize, as StartNewProcess is allowed only between C_Finalize and the
  // next C_Initialize.
  fuzz::StartNewProcess();
  fuzz::UseReader(&reader);
  if (C_Initialize(nullptr) != CKR_OK) return;
  CK_ULONG slots = 0;
  C_GetSlotList(CK_TRUE, nullptr, &slots);
  CK_TOKEN_INFO info{};
  C_GetTokenInfo(0, &info);
  CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
  if (C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK) {
    gReach.login = C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(fuzz::kUserPin)),
                           sizeof(fuzz::kUserPin) - 1);
    std::vector<CK_OBJECT_HANDLE> found(32);
    CK_ULONG count = 0;
    if (C_FindObjectsInit(h, nullptr, 0) == CKR_OK) {
      // At most 32 handles are taken, and a failed call counts none.
      if (C_FindObjects(h, found.data(), found.size(), &count) != CKR_OK) count = 0;
      C_FindObjectsFinal(h);
    }
    FUZZ_CHECK(count <= found.size());
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_OBJECT_CLASS objectClass = 0;
      ReadAttributes(h, found[i], &objectClass);
      if (objectClass == CKO_PRIVATE_KEY && privateKey == CK_INVALID_HANDLE) privateKey = found[i];
    }
    if (privateKey != CK_INVALID_HANDLE) {
      Sign(h, privateKey, CKM_SHA256_RSA_PKCS);
      Sign(h, privateKey, CKM_RSA_PKCS);
    }
    C_CloseSession(h);
  }
  C_Finalize(nullptr);
  // Reset after C_Finalize, so SystemPcsc falls back to the empty reader and never points at this
  // run's reader once it is gone.
  fuzz::UseReader(nullptr);
}

}  // namespace

TAVU5_FUZZ_SCENARIO("module", SignWithToken);

const fuzz::ModuleReach& fuzz::LastModuleReach() { return gReach; }
