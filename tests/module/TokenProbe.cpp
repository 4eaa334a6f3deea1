// Another process's view of the token in a slot: it loads the token module
// and prints what C_GetTokenInfo answers, which objects a new session lists
// and which log-ins the token takes, one "key value" line each.
//
//   tavu5-token-probe MODULE SLOT SO-PIN USER-PIN...
//       a fresh process: one look and the log-ins, then it ends
//   tavu5-token-probe --stay MODULE SLOT
//       a process that stays loaded, one command a line on its input, each
//       answered by its lines and "end":
//         start USER-PIN         asks for the token information, logs in,
//                                lists the objects and keeps their handles
//                                and the session (stays logged in)
//         look                   the look, with what the kept handles answer
//         logins SO-PIN USER-PIN...  the log-ins (after a log-out when a new
//                                session is still the user's)
//         init SO-PIN LABEL      C_InitToken (the label one word)
//         hold USER-PIN          logs in on a read/write session it keeps,
//                                with the first private key it finds
//         sign TEXT              signs TEXT (CKM_SHA256_RSA_PKCS) with that
//                                key in that session
//         quit
//
//   info 0x0                 C_GetTokenInfo's answer
//   flags 0x40D              the token flags (with a CKR_OK answer)
//   label Rig Token ...      the 32 characters of the label (idem)
//   memory 38730 38730 18802 18802   total and free public, total and free
//                            private memory (idem)
//   state 0x2                the state of a new read/write session
//   objects 0x0 Keep|Mine    C_FindObjects' answer and the labels it listed
//   held 0x0 0x82            C_GetAttributeValue of each kept handle (--stay)
//   login 0x0                the log-in of start (--stay)
//   init 0x0                 C_InitToken's answer (--stay)
//   sign 0x0 HEX             C_SignInit's answer, or C_Sign's and the
//                            signature (--stay)
//   user 29470381 0x0        C_Login of the user with each PIN in turn, up to
//                            the first that the token takes
//   objects-user 0x0 ...     what a search lists after that log-in
//   so 0x0                   C_Login of the SO
//
// The PINs that are tried are the ones the token may hold: a right PIN costs
// no try, so the probe leaves the token's PIN counters as it found them
// unless it is given a wrong one. Exit code 0 when the lines were written;
// 10 and up name the call that failed before them.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeClient.h"

namespace {

constexpr const char* kProgram = "tavu5-token-probe";
CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slot = 0;
// The handles start listed, in the order it listed them.
std::vector<CK_OBJECT_HANDLE> held;
// The session hold logged in on, and the private key it found there.
CK_SESSION_HANDLE holding = CK_INVALID_HANDLE;
CK_OBJECT_HANDLE holdingKey = CK_INVALID_HANDLE;

CK_SESSION_HANDLE OpenSession() {
  CK_SESSION_HANDLE session = 0;
  probe::Must(kProgram, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession", 13);
  return session;
}

std::string Label(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_RV* rv) {
  char label[256] = {};
  CK_ATTRIBUTE attribute{CKA_LABEL, label, sizeof(label) - 1};
  *rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
  return *rv == CKR_OK ? std::string(label, attribute.ulValueLen) : std::string();
}

// "KEY 0xRV LABEL|LABEL" of every object a search of the session lists.
void ListObjects(const char* key, CK_SESSION_HANDLE session, std::vector<CK_OBJECT_HANDLE>* found = nullptr) {
  std::vector<CK_OBJECT_HANDLE> handles;
  CK_RV rv = p11->C_FindObjectsInit(session, nullptr, 0);
  for (int guard = 0; rv == CKR_OK && guard < 100; ++guard) {
    CK_OBJECT_HANDLE part[16];
    CK_ULONG count = 0;
    rv = p11->C_FindObjects(session, part, 16, &count);
    if (rv != CKR_OK || count == 0) break;
    handles.insert(handles.end(), part, part + count);
  }
  p11->C_FindObjectsFinal(session);
  std::vector<std::string> labels;
  for (CK_OBJECT_HANDLE h : handles) {
    CK_RV labelRv = CKR_OK;
    labels.push_back(Label(session, h, &labelRv));
  }
  std::sort(labels.begin(), labels.end());
  std::string joined;
  for (const std::string& l : labels) joined += (joined.empty() ? "" : "|") + l;
  std::printf("%s 0x%lX %s\n", key, rv, joined.c_str());
  if (found) *found = handles;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const char* pin) {
  auto* bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
  return p11->C_Login(session, user, bytes, std::strlen(pin));
}

// The token information and what a new session lists; with `withHeld`, what
// the kept handles answer after that search.
void Look(bool withHeld) {
  CK_TOKEN_INFO info{};
  const CK_RV infoRv = p11->C_GetTokenInfo(slot, &info);
  std::printf("info 0x%lX\n", infoRv);
  if (infoRv == CKR_OK) {
    std::printf("flags 0x%lX\n", info.flags);
    std::printf("label %.32s\n", reinterpret_cast<const char*>(info.label));
    std::printf("memory %lu %lu %lu %lu\n", info.ulTotalPublicMemory, info.ulFreePublicMemory,
                info.ulTotalPrivateMemory, info.ulFreePrivateMemory);
  }
  const CK_SESSION_HANDLE session = OpenSession();
  CK_SESSION_INFO state{};
  p11->C_GetSessionInfo(session, &state);
  std::printf("state 0x%lX\n", state.state);
  ListObjects("objects", session);
  if (withHeld) {
    std::string answers;
    for (CK_OBJECT_HANDLE h : held) {
      CK_RV rv = CKR_OK;
      Label(session, h, &rv);
      char text[24];
      std::snprintf(text, sizeof(text), "%s0x%lX", answers.empty() ? "" : " ", rv);
      answers += text;
    }
    std::printf("held %s\n", answers.c_str());
  }
  p11->C_CloseSession(session);
}

// The user PINs in turn up to the first the token takes, then the SO PIN.
void Logins(const std::string& soPin, const std::vector<std::string>& userPins) {
  const CK_SESSION_HANDLE session = OpenSession();
  CK_SESSION_INFO state{};
  p11->C_GetSessionInfo(session, &state);
  if (state.state == CKS_RW_USER_FUNCTIONS) p11->C_Logout(session);
  for (const std::string& pin : userPins) {
    const CK_RV rv = Login(session, CKU_USER, pin.c_str());
    std::printf("user %s 0x%lX\n", pin.c_str(), rv);
    if (rv == CKR_OK) {
      ListObjects("objects-user", session);
      p11->C_Logout(session);
      break;
    }
  }
  const CK_RV so = Login(session, CKU_SO, soPin.c_str());
  if (so == CKR_OK) p11->C_Logout(session);
  std::printf("so 0x%lX\n", so);
  p11->C_CloseSession(session);
}

// Logs in on a session of its own that stays open, as a signing client
// does, and keeps the first private key the session finds.
void Hold(const std::string& userPin) {
  holding = OpenSession();
  std::printf("login 0x%lX\n", Login(holding, CKU_USER, userPin.c_str()));
  CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search{CKA_CLASS, &privateKey, sizeof(privateKey)};
  CK_ULONG count = 0;
  if (p11->C_FindObjectsInit(holding, &search, 1) == CKR_OK) {
    p11->C_FindObjects(holding, &holdingKey, 1, &count);
    p11->C_FindObjectsFinal(holding);
  }
}

// Signs the text with the kept key in the kept session.
void Sign(const std::string& text) {
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CK_RV rv = p11->C_SignInit(holding, &mechanism, holdingKey);
  unsigned char signature[512];
  CK_ULONG length = sizeof(signature);
  if (rv == CKR_OK) {
    auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(text.data()));
    rv = p11->C_Sign(holding, data, text.size(), signature, &length);
  }
  std::printf("sign 0x%lX ", rv);
  for (CK_ULONG i = 0; rv == CKR_OK && i < length; ++i) std::printf("%02X", signature[i]);
  std::printf("\n");
}

// A client that stays loaded: logged in before, it keeps its log-in, the
// session it logged in on and the handles it listed.
int Stay() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (command == "quit") break;
    if (command == "start" && args.size() == 1) {
      // As clients do: the token information first (the module keeps it).
      CK_TOKEN_INFO info{};
      std::printf("info 0x%lX\n", p11->C_GetTokenInfo(slot, &info));
      const CK_SESSION_HANDLE session = OpenSession();
      std::printf("login 0x%lX\n", Login(session, CKU_USER, args[0].c_str()));
      // The session stays open: the last one to close would end the log-in.
      ListObjects("objects", session, &held);
    } else if (command == "look") {
      Look(true);
    } else if (command == "init" && args.size() == 2) {
      CK_UTF8CHAR label[32];
      std::memset(label, ' ', sizeof(label));
      std::memcpy(label, args[1].data(), std::min(args[1].size(), sizeof(label)));
      auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(args[0].c_str()));
      std::printf("init 0x%lX\n", p11->C_InitToken(slot, pin, args[0].size(), label));
    } else if (command == "logins" && args.size() >= 1) {
      Logins(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (command == "hold" && args.size() == 1) {
      Hold(args[0]);
    } else if (command == "sign" && args.size() == 1) {
      Sign(args[0]);
    } else {
      std::printf("unknown %s\n", line.c_str());
    }
    std::printf("end\n");
    if (std::fflush(stdout) != 0) return 20;
  }
  p11->C_Finalize(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--stay") == 0) {
    slot = std::strtoul(argv[3], nullptr, 10);
    p11 = probe::LoadModule(kProgram, argv[2]);
    return Stay();
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: tavu5-token-probe MODULE SLOT SO-PIN USER-PIN...\n"
                 "       tavu5-token-probe --stay MODULE SLOT\n");
    return 2;
  }
  slot = std::strtoul(argv[2], nullptr, 10);
  p11 = probe::LoadModule(kProgram, argv[1]);
  Look(false);
  Logins(argv[3], std::vector<std::string>(argv + 4, argv + argc));
  p11->C_Finalize(nullptr);
  return std::fflush(stdout) == 0 ? 0 : 20;
}
