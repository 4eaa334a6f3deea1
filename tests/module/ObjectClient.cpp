// Another process's work on the token objects of a slot: it loads the token
// module afresh, opens a read/write session, logs in as the user and runs the
// steps given, in order, one output line each (objects of a class are named
// by their label; a step whose object is not found prints "none").
//
//   tavu5-object-client MODULE SLOT USER-PIN STEP...
//
//   list                     one line "object CLASS KEY-ID LABEL HEX" for each
//                            token object, HEX the value of a data object or
//                            certificate, the modulus of a key, "-" for none
//   destroy CLASS LABEL      "destroy 0x0": C_DestroyObject
//   data LABEL HEX           a public token data object
//   cert LABEL HEX           a token certificate of those bytes
//   secret LABEL HEX         a token AES key of those bytes
//   des2 LABEL HEX           a token two-key triple DES key of those bytes
//   label CLASS LABEL NEW    C_SetAttributeValue of CKA_LABEL
//   value LABEL HEX          C_SetAttributeValue of a data object's CKA_VALUE
//   pair LABEL               a 1024-bit token RSA key pair
//   decrypt KEY-ID HEX       "decrypt 0xRV HEX": C_DecryptInit and C_Decrypt
//                            (CKM_RSA_PKCS) of HEX with the private key of
//                            that record, the first answer other than
//                            CKR_OK and the plain text ("-" for none)
//   genkey LABEL KIND ID     a token secret key generated on the card
//                            (GeneratedSecret in ObjectSteps.h), ID in hex
//   import FILE PASSWORD     C_VEXA_LoadCert of a PKCS#12 file
//   init SO-PIN              C_InitToken, the session closed before it and
//                            opened and logged in again after it
//   setpin OLD NEW           C_SetPIN of the User PIN in the user's session
//   initpin SO-PIN NEW       C_InitPIN by the SO (the user logged out before,
//                            the SO after)
//   unblock SO-PIN NEW       C_VEXA_UnblockUserPIN (the user logged out before)
//   sopin OLD NEW            C_SetPIN of the SO PIN by the SO (the user logged
//                            out before, the SO after)
//
// CLASS is data, cert, public, private or secret. Exit code 0 when every step
// ran (whatever it answered); 2 for a step it does not know, 10 and up when
// the module could not be loaded or the session not opened.
//
//   tavu5-object-client --stay MODULE SLOT USER-PIN
//
// stays loaded, logged in, and takes the steps of ObjectSteps.h on its input,
// one a line, each answered by one line and "end"; "quit" ends it.
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ObjectSteps.h"
#include "ProbeClient.h"
#include "VexaPkcs11.h"

namespace {

constexpr const char* kProgram = "tavu5-object-client";
CK_VEXA_FUNCTION_LIST* vexa = nullptr;
CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slot = 0;
const char* userPin = "";
CK_SESSION_HANDLE session = 0;

using Bytes = std::vector<unsigned char>;

const std::map<std::string, CK_OBJECT_CLASS> kClasses = {{"data", CKO_DATA},
                                                         {"cert", CKO_CERTIFICATE},
                                                         {"public", CKO_PUBLIC_KEY},
                                                         {"private", CKO_PRIVATE_KEY},
                                                         {"secret", CKO_SECRET_KEY}};

using steps::FromHex;
using steps::ToHex;

void Open() {
  probe::Must(kProgram, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession", 13);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(userPin));
  probe::Must(kProgram, p11->C_Login(session, CKU_USER, pin, std::strlen(userPin)), "C_Login", 14);
}

// Every token object of the class (any class when `objectClass` is null)
// with the label (any label when null).
std::vector<CK_OBJECT_HANDLE> Find(const CK_OBJECT_CLASS* objectClass, const std::string* label) {
  std::vector<CK_ATTRIBUTE> search;
  CK_OBJECT_CLASS wanted = objectClass ? *objectClass : 0;
  CK_BBOOL yes = CK_TRUE;
  search.push_back({CKA_TOKEN, &yes, sizeof(yes)});
  if (objectClass) search.push_back({CKA_CLASS, &wanted, sizeof(wanted)});
  if (label) search.push_back({CKA_LABEL, const_cast<char*>(label->data()), label->size()});
  std::vector<CK_OBJECT_HANDLE> found(64);
  CK_ULONG count = 0;
  if (p11->C_FindObjectsInit(session, search.data(), search.size()) != CKR_OK) return {};
  p11->C_FindObjects(session, found.data(), found.size(), &count);
  p11->C_FindObjectsFinal(session);
  found.resize(count);
  return found;
}

Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (p11->C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return {};
  Bytes value(a.ulValueLen);
  a.pValue = value.data();
  if (p11->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
  return value;
}

void List() {
  for (CK_OBJECT_HANDLE object : Find(nullptr, nullptr)) {
    const Bytes classBytes = Attribute(object, CKA_CLASS);
    CK_OBJECT_CLASS objectClass = ~CK_OBJECT_CLASS{0};
    if (classBytes.size() == sizeof(objectClass)) std::memcpy(&objectClass, classBytes.data(), sizeof(objectClass));
    std::string name = "other";
    for (const auto& [text, value] : kClasses)
      if (value == objectClass) name = text;
    const Bytes keyId = Attribute(object, CKA_KEY_ID);
    const Bytes label = Attribute(object, CKA_LABEL);
    const bool key = objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY;
    const Bytes value = objectClass == CKO_SECRET_KEY ? Bytes{} : Attribute(object, key ? CKA_MODULUS : CKA_VALUE);
    std::printf("object %s %u %s %s\n", name.c_str(), keyId.empty() ? 0u : keyId[0],
                std::string(label.begin(), label.end()).c_str(), ToHex(value).c_str());
  }
}

// The one object of the class with the label, or 0.
CK_OBJECT_HANDLE One(const std::string& className, const std::string& label) {
  const auto it = kClasses.find(className);
  if (it == kClasses.end()) return 0;
  const auto found = Find(&it->second, &label);
  return found.size() == 1 ? found[0] : 0;
}

void Answer(const char* step, CK_RV rv) { std::printf("%s 0x%lX\n", step, rv); }

void Decrypt(unsigned keyId, Bytes cipher) {
  CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
  unsigned char record = static_cast<unsigned char>(keyId);
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateKey, sizeof(privateKey)}, {CKA_KEY_ID, &record, 1}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG count = 0;
  if (p11->C_FindObjectsInit(session, search, 2) == CKR_OK) {
    p11->C_FindObjects(session, &key, 1, &count);
    p11->C_FindObjectsFinal(session);
  }
  if (count != 1) {
    std::printf("decrypt none\n");
    return;
  }
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
  Bytes plain(cipher.size());
  CK_ULONG length = plain.size();
  CK_RV rv = p11->C_DecryptInit(session, &pkcs, key);
  if (rv == CKR_OK) rv = p11->C_Decrypt(session, cipher.data(), cipher.size(), plain.data(), &length);
  plain.resize(rv == CKR_OK ? length : 0);
  std::printf("decrypt 0x%lX %s\n", rv, ToHex(plain).c_str());
}

CK_RV Create(std::vector<CK_ATTRIBUTE> attributes) {
  CK_OBJECT_HANDLE made = 0;
  return p11->C_CreateObject(session, attributes.data(), attributes.size(), &made);
}

// One step from argv[i]; the index of the next step, or 0 for an unknown one.
int Step(char** argv, int argc, int i) {
  const std::string step = argv[i];
  auto arg = [&](int n) { return std::string(i + n < argc ? argv[i + n] : ""); };
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  if (step == "list") {
    List();
    return i + 1;
  }
  if (step == "destroy" || step == "label") {
    const CK_OBJECT_HANDLE object = One(arg(1), arg(2));
    if (!object) {
      std::printf("%s none\n", step.c_str());
    } else if (step == "destroy") {
      Answer("destroy", p11->C_DestroyObject(session, object));
    } else {
      const std::string name = arg(3);
      CK_ATTRIBUTE label{CKA_LABEL, const_cast<char*>(name.data()), name.size()};
      Answer("label", p11->C_SetAttributeValue(session, object, &label, 1));
    }
    return step == "destroy" ? i + 3 : i + 4;
  }
  if (step == "value") {
    const CK_OBJECT_HANDLE object = One("data", arg(1));
    Bytes value = FromHex(arg(2));
    CK_ATTRIBUTE attribute{CKA_VALUE, value.data(), value.size()};
    if (object)
      Answer("value", p11->C_SetAttributeValue(session, object, &attribute, 1));
    else
      std::printf("value none\n");
    return i + 3;
  }
  if (step == "data" || step == "cert" || step == "secret" || step == "des2") {
    std::string label = arg(1);
    Bytes value = FromHex(arg(2));
    std::string id = "id-" + label;
    CK_OBJECT_CLASS objectClass = step == "data" ? CKO_DATA : step == "cert" ? CKO_CERTIFICATE : CKO_SECRET_KEY;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                   {CKA_TOKEN, &yes, sizeof(yes)},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_ID, id.data(), id.size()}};
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_KEY_TYPE keyType = step == "des2" ? CKK_DES2 : CKK_AES;
    if (step == "data") t.push_back({CKA_PRIVATE, &no, sizeof(no)});
    if (step == "cert") t.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)});
    if (step == "secret" || step == "des2") {
      for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_DECRYPT}) t.push_back({type, &yes, sizeof(yes)});
      // The key type as the desktop application gives it.
      t.push_back({CKA_SECRET_KEY_TYPE, &keyType, sizeof(keyType)});
    }
    t.push_back({CKA_VALUE, value.data(), value.size()});
    Answer(step.c_str(), Create(t));
    return i + 3;
  }
  if (step == "pair" || step == "genkey") {
    const int count = step == "pair" ? 1 : 3;
    std::string line = step;
    for (int n = 1; n <= count; ++n) line += " " + arg(n);
    const std::string answer = steps::ObjectSteps(p11, session).Run(line);
    std::printf("%s %s\n", step.c_str(), answer.substr(0, answer.find(' ')).c_str());
    return i + 1 + count;
  }
  if (step == "decrypt") {
    Decrypt(static_cast<unsigned>(std::strtoul(arg(1).c_str(), nullptr, 10)), FromHex(arg(2)));
    return i + 3;
  }
  if (step == "import") {
    std::string password = arg(2);
    auto* bytes = reinterpret_cast<CK_BYTE_PTR>(password.data());
    Answer("import", vexa->C_VEXA_LoadCert(session, arg(1).c_str(), bytes, password.size()));
    return i + 3;
  }
  if (step == "setpin") {
    std::string oldPin = arg(1), newPin = arg(2);
    Answer("setpin", p11->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                                   reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size()));
    return i + 3;
  }
  if (step == "initpin" || step == "unblock") {
    std::string so = arg(1), newPin = arg(2);
    auto* soBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(so.data());
    auto* newBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data());
    p11->C_Logout(session);
    if (step == "unblock") {
      Answer("unblock", vexa->C_VEXA_UnblockUserPIN(session, soBytes, so.size(), newBytes, newPin.size()));
      return i + 3;
    }
    const CK_RV login = p11->C_Login(session, CKU_SO, soBytes, so.size());
    Answer("initpin", login != CKR_OK ? login : p11->C_InitPIN(session, newBytes, newPin.size()));
    p11->C_Logout(session);
    return i + 3;
  }
  if (step == "sopin") {
    std::string oldPin = arg(1), newPin = arg(2);
    auto* oldBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data());
    p11->C_Logout(session);
    const CK_RV login = p11->C_Login(session, CKU_SO, oldBytes, oldPin.size());
    Answer("sopin", login != CKR_OK ? login
                                    : p11->C_SetPIN(session, oldBytes, oldPin.size(),
                                                    reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size()));
    p11->C_Logout(session);
    return i + 3;
  }
  if (step == "init") {
    p11->C_CloseSession(session);
    const std::string so = arg(1);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "Other Process", 13);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(so.c_str()));
    Answer("init", p11->C_InitToken(slot, pin, so.size(), label));
    Open();
    return i + 2;
  }
  return 0;
}

}  // namespace

// A client that holds its handles across the steps it is given.
int Stay() {
  steps::ObjectSteps run(p11, session);
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    std::printf("%s\nend\n", run.Run(line).c_str());
    if (std::fflush(stdout) != 0) return 20;
  }
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--stay") == 0) {
    slot = std::strtoul(argv[3], nullptr, 10);
    userPin = argv[4];
    p11 = probe::LoadModule(kProgram, argv[2]);
    vexa = reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(p11);
    Open();
    return Stay();
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: tavu5-object-client MODULE SLOT USER-PIN STEP...\n");
    return 2;
  }
  slot = std::strtoul(argv[2], nullptr, 10);
  userPin = argv[3];
  p11 = probe::LoadModule(kProgram, argv[1]);
  vexa = reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(p11);
  Open();
  for (int i = 4; i < argc;) {
    i = Step(argv, argc, i);
    if (i == 0) return 2;
  }
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  return std::fflush(stdout) == 0 ? 0 : 20;
}
