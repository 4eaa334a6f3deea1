// C_SeedRandom and C_GenerateRandom. Random bytes come from OpenSSL's CSPRNG;
// the process's C library generator is not ours to reseed.
#include <openssl/rand.h>

#include <climits>

#include "EntryFrame.h"
#include "Entries.h"
#include "SessionLookup.h"

namespace {

// Any session of the module, with no other check; random bytes come from the
// host, so what PC/SC said of the card lately will do.
constexpr SessionLookup kAnySession{nullptr, false, false, 0, CardCheck::Recent};

}  // namespace

CK_RV entries::C_SeedRandom(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  f.Param("hSession", hSession);
  f.Param("ulSeedLen", ulSeedLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kAnySession, &session); rv != CKR_OK) return rv;
  if (!pSeed || ulSeedLen == 0 || ulSeedLen > INT_MAX) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // Mixed into OpenSSL's pool; it never makes the output predictable.
  RAND_seed(pSeed, static_cast<int>(ulSeedLen));
  return f.Ok();
}

CK_RV entries::C_GenerateRandom(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData,
                                CK_ULONG ulRandomLen) {
  f.Param("hSession", hSession);
  f.Param("ulRandomLen", ulRandomLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kAnySession, &session); rv != CKR_OK) return rv;
  if (ulRandomLen == 0) return f.Ok();
  if (!pRandomData) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  for (CK_ULONG done = 0; done < ulRandomLen;) {
    const CK_ULONG chunk = std::min<CK_ULONG>(ulRandomLen - done, INT_MAX);
    if (RAND_bytes(pRandomData + done, static_cast<int>(chunk)) != 1)
      return f.Error(CKR_FUNCTION_FAILED, "Random Generation Failed");
    done += chunk;
  }
  return f.Ok();
}
