// A client that ends the way scripts and crashing clients do: it loads the
// token module, leaves sessions, session objects, token objects and running
// operations behind, and then ends the process, with or without C_Finalize
// before.
//
//   tavu5-exit-probe MODULE SLOT USER-PIN finalize|exit
//
// Exit code 0 when the process ended normally; 10 and up name the call that
// failed before the end.
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProbeClient.h"

namespace {

constexpr const char* kProgram = "tavu5-exit-probe";
CK_FUNCTION_LIST* p11 = nullptr;

void Must(CK_RV rv, const char* what, int code) { probe::Must(kProgram, rv, what, code); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tavu5-exit-probe MODULE SLOT USER-PIN finalize|exit\n");
    return 2;
  }
  const std::string mode = argv[4];
  if (mode != "finalize" && mode != "exit") return 2;
  const CK_SLOT_ID slot = std::strtoul(argv[2], nullptr, 10);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(argv[3]);
  const CK_ULONG pinLength = std::strlen(argv[3]);

  p11 = probe::LoadModule(kProgram, argv[1]);

  CK_SESSION_HANDLE session = 0, other = 0;
  Must(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), "C_OpenSession",
       13);
  Must(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &other), "C_OpenSession (second)", 14);
  Must(p11->C_Login(session, CKU_USER, pin, pinLength), "C_Login", 15);

  // Token objects read from the card into the store.
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)}};
  Must(p11->C_FindObjectsInit(session, search, 1), "C_FindObjectsInit", 16);
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 0;
  Must(p11->C_FindObjects(session, found, 4, &count), "C_FindObjects", 17);
  Must(p11->C_FindObjectsFinal(session), "C_FindObjectsFinal", 18);

  // Session objects in both sessions: an AES key and a data object.
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY, dataClass = CKO_DATA;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  unsigned char value[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                             0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
  CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)}, {CKA_KEY_TYPE, &aes, sizeof(aes)},
                        {CKA_TOKEN, &no, sizeof(no)},                   {CKA_ENCRYPT, &yes, sizeof(yes)},
                        {CKA_DECRYPT, &yes, sizeof(yes)},               {CKA_VALUE, value, sizeof(value)}};
  CK_OBJECT_HANDLE aesKey = 0;
  Must(p11->C_CreateObject(session, key, 6, &aesKey), "C_CreateObject (AES key)", 19);
  char label[] = "left behind";
  CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                         {CKA_TOKEN, &no, sizeof(no)},
                         {CKA_LABEL, label, sizeof(label) - 1},
                         {CKA_VALUE, value, sizeof(value)}};
  CK_OBJECT_HANDLE dataObject = 0;
  Must(p11->C_CreateObject(other, data, 4, &dataObject), "C_CreateObject (data)", 20);

  // Operations left running: an encryption with the session key and a digest.
  unsigned char iv[16] = {};
  CK_MECHANISM cbc{CKM_AES_CBC, iv, sizeof(iv)};
  Must(p11->C_EncryptInit(session, &cbc, aesKey), "C_EncryptInit", 21);
  unsigned char block[16] = {}, out[16];
  CK_ULONG outLength = sizeof(out);
  Must(p11->C_EncryptUpdate(session, block, sizeof(block), out, &outLength), "C_EncryptUpdate", 22);
  CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
  Must(p11->C_DigestInit(other, &sha), "C_DigestInit", 23);
  Must(p11->C_DigestUpdate(other, block, sizeof(block)), "C_DigestUpdate", 24);

  if (mode == "finalize") Must(p11->C_Finalize(nullptr), "C_Finalize", 25);
  return 0;
}
