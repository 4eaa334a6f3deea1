// Prepares the virtual cards of the window tests (kit/CardStates.h) through
// the real token module, inside the hermetic PC/SC world:
//   rig/pcsc-world -- tolmar-card-states OUTDIR [TOKEN_MODULE]
// Each token is initialised as Quenta Manager does it (C_VEXA_InitToken
// with the settings' default policy), then given its User PIN or its
// PKCS#12 import; OUTDIR/ready marks a complete set. Also writes the
// PKCS#12 file (triple-DES protected) and its certificate.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "CardStates.h"
#include "OpenSslPtr.h"
#include "VexaPkcs11.h"
#include "VirtualCard.h"

namespace {

// The module's function table, set in main once C_GetFunctionList succeeds and used by every
// helper below, so none of them may run before that point.
CK_VEXA_FUNCTION_LIST* gP11 = nullptr;

// Any result other than CKR_OK becomes an exception naming the call and giving the code as eight
// hex digits. For example, 0xA0 from C_Login gives "C_Login failed: 0x000000A0". main catches it
// and exits with 1.
void Check(CK_RV rv, const std::string& what) {
  if (rv != CKR_OK) {
    char code[24];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
    throw std::runtime_error(what + " failed: " + code);
  }
}

// A self-signed certificate with its RSA key, as a PKCS#12 file and as DER.
void WriteCertificate(const std::string& p12File, const std::string& derFile) {
  PkeyPtr key(EVP_RSA_gen(2048));
  X509Ptr cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make the key");
  // X.509 counts versions from zero, so 2 gives a version 3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x5151);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // The certificate is valid from now for ten 365-day years: 10 × 365 × 24 × 3600 = 315,360,000
  // seconds, with leap days ignored.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(kit::kCertificateSubject), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quenta Tests"), -1,
                             -1, 0);
  // The issuer is the same name as the subject, CN and O included, which makes the certificate
  // self-signed. It must come after both entries are added.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the certificate");
  // The friendly name is the certificate subject. Both the key bag and the certificate bag use
  // SHA-1 triple-DES with 2048 iterations, and the MAC uses 1 iteration.
  Pkcs12Ptr p12(PKCS12_create(kit::kP12Password, kit::kCertificateSubject, key.get(), cert.get(), nullptr,
                        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, 1,
                        0));
  if (!p12) throw std::runtime_error("cannot make the PKCS#12 file");
  // Prepare later loads this file for the Token64WithP12 card, so it must exist before the card
  // loop in main runs.
  FILE* out = std::fopen(p12File.c_str(), "wb");
  if (!out || i2d_PKCS12_fp(out, p12.get()) != 1) throw std::runtime_error("cannot write " + p12File);
  std::fclose(out);
  out = std::fopen(derFile.c_str(), "wb");
  if (!out || i2d_X509_fp(out, cert.get()) != 1) throw std::runtime_error("cannot write " + derFile);
  std::fclose(out);
}

CK_SESSION_HANDLE OpenAndLogIn(const char* pin) {
  // As the application does: the token information first. The module takes
  // a card whose serial it has not read yet for a new card, and drops a
  // log-in made before it has.
  CK_TOKEN_INFO info{};
  Check(gP11->standard.C_GetTokenInfo(0, &info), "C_GetTokenInfo");
  CK_SESSION_HANDLE session = 0;
  // A read-write session on slot 0, the slot every call here uses.
  Check(gP11->standard.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
        "C_OpenSession");
  // The PIN goes in as a counted byte string with no terminator. The const_cast is only there
  // because the PKCS#11 signature takes a non-const pointer.
  Check(gP11->standard.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                               std::strlen(pin)),
        "C_Login");
  return session;
}

// Pairs with OpenAndLogIn. The logout comes first, while the session handle is still valid.
void LogOutAndClose(CK_SESSION_HANDLE session) {
  Check(gP11->standard.C_Logout(session), "C_Logout");
  Check(gP11->standard.C_CloseSession(session), "C_CloseSession");
}

// The settings' default policy: PINs of 4 to 8 characters, 8 tries, ten
// key pairs, clearing allowed.
void Initialise(const kit::PreparedCard& card) {
  // Zeroed fixed buffers hold the label and PINs. A label longer than 32 characters is cut to 32,
  // and a PIN longer than 16 is cut to 16.
  char label[33] = {};
  std::snprintf(label, sizeof label, "%s", card.label);
  char userPin[17] = {};
  std::snprintf(userPin, sizeof userPin, "%s", kit::kDefaultUserPin);
  char soPin[17] = {};
  std::snprintf(soPin, sizeof soPin, "%s", kit::kSoPin);
  CK_VEXA_TOKEN_INFO info{};
  info.pLabel = label;
  info.pUserPin = reinterpret_cast<CK_BYTE_PTR>(userPin);
  info.ulUserPinLen = std::strlen(userPin);
  // Both PINs get the same policy: at most 8 wrong tries and lengths of 4 to 8.
  info.ulUserPinErrorLimit = 8;
  info.ulUserPinMaxLen = 8;
  info.ulUserPinMinLen = 4;
  info.pSoPin = reinterpret_cast<CK_BYTE_PTR>(soPin);
  info.ulSoPinLen = std::strlen(soPin);
  info.ulSoPinErrorLimit = 8;
  info.ulSoPinMaxLen = 8;
  info.ulSoPinMinLen = 4;
  info.ulMaxRsaKeyPairs = 10;
  info.IsClearCardEnabled = 1;
  // info only points at the local buffers above, so they must outlive this call.
  Check(gP11->C_VEXA_InitToken(0, 0, &info), "C_VEXA_InitToken");
}

// Each card starts as a blank state file under the work folder. The finished file is then copied
// into OUTDIR under the card's file name.
void Prepare(const kit::PreparedCard& card, const std::string& work, const std::string& out) {
  const std::string state = work + "/" + card.file;
  rig::CreateBlankCard(state, card.cardClass, card.serial);
  // A card with an empty label is never initialised. Its blank state is copied as created, without
  // any module call.
  if (card.label[0] != '\0') {
    // The virtual card on reader 0 keeps its state in the work file and writes a trace beside it.
    // It stays inserted for every module call in this block.
    rig::VirtualCard virtualCard(0, state, work + "/" + card.file + ".trace");
    virtualCard.Insert();
    CK_ULONG count = 0;
    // The slot list is asked for first, as the application does before initialising. Only the
    // count is requested here.
    Check(gP11->standard.C_GetSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
    Initialise(card);
    // Every token is initialised with the default User PIN. A card meant to have another PIN logs
    // in with the default and changes it. A card whose PIN already equals the default skips this
    // step.
    if (std::strcmp(card.userPin, kit::kDefaultUserPin) != 0) {
      const CK_SESSION_HANDLE session = OpenAndLogIn(kit::kDefaultUserPin);
      Check(gP11->standard.C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kit::kDefaultUserPin)),
                                    std::strlen(kit::kDefaultUserPin),
                                    reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(card.userPin)),
                                    std::strlen(card.userPin)),
            "C_SetPIN");
      LogOutAndClose(session);
    }
    // The import logs in with the card's own PIN, which the step above has already set. It reads
    // the PKCS#12 file that WriteCertificate wrote into OUTDIR.
    if (card.state == kit::CardState::Token64WithP12) {
      const CK_SESSION_HANDLE session = OpenAndLogIn(card.userPin);
      const std::string p12 = out + "/certificate.p12";
      Check(gP11->C_VEXA_LoadCert(session, p12.c_str(),
                                  reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(kit::kP12Password)),
                                  std::strlen(kit::kP12Password)),
            "C_VEXA_LoadCert");
      LogOutAndClose(session);
    }
    CK_TOKEN_INFO info{};
    Check(gP11->standard.C_GetTokenInfo(0, &info), "C_GetTokenInfo");
    // Token label and model are fixed-width, blank-padded fields with no terminator, hence the
    // precisions 32 and 16.
    std::printf("%s: %.32s %.16s flags 0x%08lX\n", card.file, reinterpret_cast<const char*>(info.label),
                reinterpret_cast<const char*>(info.model), static_cast<unsigned long>(info.flags));
    virtualCard.Remove();
  }
  // The state file is copied after Remove, and a file left by an earlier run is overwritten.
  std::filesystem::copy_file(state, out + "/" + card.file, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  // Bad usage and a run outside the PC/SC world exit with 2. Any failure later in preparation
  // exits with 1.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTDIR [TOKEN_MODULE]\n", argv[0]);
    return 2;
  }
  if (!rig::InPcscWorld()) {
    std::fprintf(stderr, "%s: run it through rig/pcsc-world\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // Without a second argument, the module path compiled into the program is used.
  const std::string module = argc == 3 ? argv[2] : TOLMAR_TOKEN_MODULE;
  try {
    std::filesystem::create_directories(out);
    // The ready marker is removed first, so a run that fails leaves OUTDIR without it.
    std::filesystem::remove(out + "/ready");
    // The module keeps its slot cache under the caller's home: a private one.
    rig::TempDir work;
    // The work folder also holds the card states and traces, and is deleted when `work` goes out
    // of scope.
    setenv("HOME", work.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", work.File("cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", work.File("config").c_str(), 1);
    // Only when the variable is set: config64.txt gets "1" and path64.txt gets the log path taken
    // from that variable.
    if (const char* log = std::getenv("TOLMAR_CARD_STATES_LOG")) {
      // The module's own log, for a preparation that fails.
      std::filesystem::create_directories(work.File("config/Vexa PKCS"));
      std::FILE* file = std::fopen(work.File("config/Vexa PKCS/config64.txt").c_str(), "w");
      if (file) std::fputs("1", file), std::fclose(file);
      file = std::fopen(work.File("config/Vexa PKCS/path64.txt").c_str(), "w");
      if (file) std::fputs(log, file), std::fclose(file);
    }
    // The certificate files are written before the card loop, because the Token64WithP12 card
    // imports certificate.p12.
    WriteCertificate(out + "/certificate.p12", out + "/certificate.cer");

    // RTLD_NOW resolves every symbol while loading, so a module with an unresolved symbol fails
    // here rather than partway through a card.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load the token module: ") + dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    if (!get || get(&table) != CKR_OK || !table) throw std::runtime_error("no function table");
    // The standard table is reinterpreted as the extended one, whose first member is the standard
    // list. This relies on the module returning its extended table.
    gP11 = reinterpret_cast<CK_VEXA_FUNCTION_LIST*>(table);
    // The module starts afresh for each card, as a new process would.
    for (kit::CardState state : {kit::CardState::Token64ChangedPin, kit::CardState::Token64DefaultPin,
                                 kit::CardState::Token32, kit::CardState::Blank32, kit::CardState::Token64WithP12}) {
      Check(gP11->standard.C_Initialize(nullptr), "C_Initialize");
      Prepare(kit::Card(state), work.path(), out);
      Check(gP11->standard.C_Finalize(nullptr), "C_Finalize");
    }
    // The marker is written only after all five cards have been prepared and copied.
    std::FILE* ready = std::fopen((out + "/ready").c_str(), "w");
    if (!ready) throw std::runtime_error("cannot write " + out + "/ready");
    std::fclose(ready);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tolmar-card-states: %s\n", error.what());
    return 1;
  }
  return 0;
}
