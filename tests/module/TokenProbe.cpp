// Another process's view of the token in a slot: it loads the token module
// afresh and prints what C_GetTokenInfo answers and which log-ins the token
// takes, one "key value" line each.
//
//   tavu5-token-probe MODULE SLOT SO-PIN USER-PIN...
//
//   info 0x0                 C_GetTokenInfo's answer
//   flags 0x40D              the token flags (with a CKR_OK answer)
//   label Rig Token ...      the 32 characters of the label (idem)
//   user 29470381 0x0        C_Login of the user with each PIN in turn, up to
//                            the first that the token takes
//   so 0x0                   C_Login of the SO
//
// The PINs that are tried are the ones the token may hold: a right PIN costs
// no try, so the probe leaves the token's PIN counters as it found them
// unless it is given a wrong one. Exit code 0 when the lines were written;
// 10 and up name the call that failed before them.
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProbeClient.h"

namespace {

constexpr const char* kProgram = "tavu5-token-probe";
CK_FUNCTION_LIST* p11 = nullptr;

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const char* pin) {
  auto* bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
  const CK_RV rv = p11->C_Login(session, user, bytes, std::strlen(pin));
  if (rv == CKR_OK) p11->C_Logout(session);
  return rv;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tavu5-token-probe MODULE SLOT SO-PIN USER-PIN...\n");
    return 2;
  }
  const CK_SLOT_ID slot = std::strtoul(argv[2], nullptr, 10);
  p11 = probe::LoadModule(kProgram, argv[1]);

  CK_TOKEN_INFO info{};
  const CK_RV infoRv = p11->C_GetTokenInfo(slot, &info);
  std::printf("info 0x%lX\n", infoRv);
  if (infoRv == CKR_OK) {
    std::printf("flags 0x%lX\n", info.flags);
    std::printf("label %.32s\n", reinterpret_cast<const char*>(info.label));
  }
  CK_SESSION_HANDLE session = 0;
  probe::Must(kProgram, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession", 13);
  for (int i = 4; i < argc; ++i) {
    const CK_RV rv = Login(session, CKU_USER, argv[i]);
    std::printf("user %s 0x%lX\n", argv[i], rv);
    if (rv == CKR_OK) break;
  }
  std::printf("so 0x%lX\n", Login(session, CKU_SO, argv[3]));
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  return std::fflush(stdout) == 0 ? 0 : 20;
}
