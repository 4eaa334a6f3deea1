// A small PKCS#11 module for the wrapper and start-up tests. Every entry
// appends one line to the file named by FAKE_P11_LOG ("<variant>:<entry>
// <arguments>"), dumping the caller's buffers in hex. Results come from
// FAKE_<VARIANT>_RV_<entry> (hex or decimal), else CKR_OK.
//   FAKE_<VARIANT>_MODE=nulltable   C_GetFunctionList leaves the table empty
//   FAKE_<VARIANT>_SLOTS / _TOKENS  counts reported by C_GetSlotList
// Built as "token" (extended table with 12 vendor entries) and as "poll"
// (11 vendor entries and a null 80th), and without C_GetFunctionList.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <VexaPkcs11.h>

#ifndef FAKE_VARIANT
#error "FAKE_VARIANT must name the module variant"
#endif

// C linkage and default visibility, so the entry is exported by its plain name even when the build
// hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The vendor entries sit right behind the 68 standard entries.
static_assert(offsetof(CK_VEXA_FUNCTION_LIST, C_VEXA_SetTokenLabel) == offsetof(CK_FUNCTION_LIST, C_Initialize) + 68 * sizeof(void*),
              "C_VEXA_SetTokenLabel is the 69th entry");
// Offsets are counted in pointer-sized slots from C_Initialize. Slot 68 is the 69th entry and slot
// 79 the 80th; on a 64-bit build that is 632 bytes past C_Initialize.
static_assert(offsetof(CK_VEXA_FUNCTION_LIST, C_VEXA_PINVerificationStatus) == offsetof(CK_FUNCTION_LIST, C_Initialize) + 79 * sizeof(void*),
              "C_VEXA_PINVerificationStatus is the 80th entry");

namespace {

// An unset variable and one set to an empty string both give an empty result, so the two cases
// cannot be told apart here.
std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

// Upper-cases ASCII letters by subtracting 32. For the variant "poll" and the suffix "MODE", this
// gives "FAKE_POLL_MODE".
std::string VarName(const char* suffix) {
  std::string upper = FAKE_VARIANT;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return "FAKE_" + upper + "_" + suffix;
}

// With base 0, strtoull reads "0x101" as 257, reads a leading 0 as octal and reads other digits as
// decimal. Text with no digits parses to 0, the same as CKR_OK.
CK_RV Result(const char* entry) {
  const std::string v = Env(VarName((std::string("RV_") + entry).c_str()));
  return v.empty() ? CKR_OK : static_cast<CK_RV>(std::strtoull(v.c_str(), nullptr, 0));
}

// Reads exactly length bytes from data and writes two upper-case hex digits per byte, e.g. {0x0A,
// 0xFF} gives "0AFF". A null pointer gives "null" whatever the length.
std::string Hex(const void* data, size_t length) {
  if (data == nullptr) return "null";
  std::string out;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

std::string Num(unsigned long long v) { return std::to_string(v); }

// Logs only when FAKE_P11_LOG is set. The file is opened in append mode and created with mode 0600
// on each call, so lines from every call and variant collect in one file. A failed open or write
// is ignored. The return value comes from Result either way, e.g. the line "token:C_Logout
// session=77" followed by CKR_OK.
CK_RV Record(const char* entry, const std::string& args) {
  const std::string file = Env("FAKE_P11_LOG");
  if (!file.empty()) {
    const std::string line = std::string(FAKE_VARIANT) + ":" + entry + (args.empty() ? "" : " " + args) + "\n";
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line.data(), line.size());
      (void)ignored;
      close(fd);
    }
  }
  return Result(entry);
}

// Only whether the argument pointer is null is logged, not its contents.
CK_RV Initialize(CK_VOID_PTR args) { return Record("C_Initialize", args ? "args" : "null"); }
CK_RV Finalize(CK_VOID_PTR args) { return Record("C_Finalize", args ? "args" : "null"); }

// present selects the TOKENS count, otherwise the SLOTS count; unset means 0. Only the count is
// written, and only when the result is CKR_OK and count is not null. list is never filled.
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  const std::string n = Env(VarName(present ? "TOKENS" : "SLOTS"));
  const CK_RV rv = Record("C_GetSlotList", "present=" + Num(present) + " list=" + (list ? "set" : "null"));
  if (rv == CKR_OK && count) *count = n.empty() ? 0 : std::strtoul(n.c_str(), nullptr, 0);
  return rv;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR) { return Record("C_GetSlotInfo", "slot=" + Num(slot)); }
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR) { return Record("C_GetTokenInfo", "slot=" + Num(slot)); }

// Dumps 32 bytes from each PIN pointer whatever the lengths passed.
CK_RV SetPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
  return Record("C_SetPIN", "session=" + Num(s) + " old=" + Hex(oldPin, 32) + " oldLen=" + Num(oldLen) +
                                " new=" + Hex(newPin, 32) + " newLen=" + Num(newLen));
}

// Every successful open returns session handle 77.
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR s) {
  const CK_RV rv = Record("C_OpenSession", "slot=" + Num(slot) + " flags=" + Num(flags) + " app=" +
                                               (app ? "set" : "null") + " notify=" + (notify ? "set" : "null"));
  if (rv == CKR_OK && s) *s = 77;
  return rv;
}

CK_RV CloseSession(CK_SESSION_HANDLE s) { return Record("C_CloseSession", "session=" + Num(s)); }
CK_RV CloseAllSessions(CK_SLOT_ID slot) { return Record("C_CloseAllSessions", "slot=" + Num(slot)); }
CK_RV Logout(CK_SESSION_HANDLE s) { return Record("C_Logout", "session=" + Num(s)); }

CK_RV FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR, CK_ULONG count) {
  return Record("C_FindObjectsInit", "session=" + Num(s) + " count=" + Num(count));
}
// Keeps no state, so each call reports the same objects: at most 2, with handles 100 and 101. With
// max 5 it finds 2; with max 1 it finds only 100.
CK_RV FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR found) {
  const CK_RV rv = Record("C_FindObjects", "session=" + Num(s) + " max=" + Num(max));
  if (rv == CKR_OK && found) {
    *found = max > 2 ? 2 : max;
    for (CK_ULONG i = 0; objects && i < *found; ++i) objects[i] = 100 + i;
  }
  return rv;
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE s) { return Record("C_FindObjectsFinal", "session=" + Num(s)); }

// Every successful create returns object handle 500.
CK_RV CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
  const CK_RV rv = Record("C_CreateObject", "session=" + Num(s) + " count=" + Num(count));
  if (rv == CKR_OK && object) *object = 500;
  return rv;
}
CK_RV DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  return Record("C_DestroyObject", "session=" + Num(s) + " object=" + Num(o));
}
CK_RV GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR, CK_ULONG count) {
  return Record("C_GetAttributeValue", "session=" + Num(s) + " object=" + Num(o) + " count=" + Num(count));
}
CK_RV SetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR, CK_ULONG count) {
  return Record("C_SetAttributeValue", "session=" + Num(s) + " object=" + Num(o) + " count=" + Num(count));
}

// Dumps 32 bytes of the label whatever len says.
CK_RV VexaSetTokenLabel(CK_SESSION_HANDLE s, CK_BYTE_PTR label, CK_ULONG len) {
  return Record("C_VEXA_SetTokenLabel", "session=" + Num(s) + " label=" + Hex(label, 32) + " len=" + Num(len));
}
// Dumps 16 bytes of each PIN buffer whatever the lengths say.
CK_RV VexaUnblockUserPIN(CK_SESSION_HANDLE s, CK_BYTE_PTR so, CK_ULONG soLen, CK_BYTE_PTR pin, CK_ULONG pinLen) {
  return Record("C_VEXA_UnblockUserPIN", "session=" + Num(s) + " so=" + Hex(so, 16) + " soLen=" + Num(soLen) +
                                             " new=" + Hex(pin, 16) + " newLen=" + Num(pinLen));
}
// keyPairs is logged as 0 when info is null.
CK_RV VexaInitToken(CK_BYTE flag, CK_SLOT_ID slot, CK_VEXA_TOKEN_INFO_PTR info) {
  return Record("C_VEXA_InitToken", "flag=" + Num(flag) + " slot=" + Num(slot) + " keyPairs=" +
                                        Num(info ? info->ulMaxRsaKeyPairs : 0));
}
// The path is dumped with its terminating NUL. The password is dumped as len + 1 bytes, so a
// length of 3 logs 4 bytes.
CK_RV VexaLoadCert(CK_SESSION_HANDLE s, const char* path, CK_BYTE_PTR password, CK_ULONG len) {
  return Record("C_VEXA_LoadCert", "session=" + Num(s) + " path=" + Hex(path, path ? std::strlen(path) + 1 : 0) +
                                       " password=" + Hex(password, len + 1) + " len=" + Num(len));
}
CK_RV VexaGetSerialNumber(CK_SLOT_ID slot, char*) { return Record("C_VEXA_GetSerialNumber", "slot=" + Num(slot)); }
CK_RV VexaRefreshTokenFlag(CK_SLOT_ID slot) { return Record("C_VEXA_RefreshTokenFlag", "slot=" + Num(slot)); }
CK_RV VexaLogin(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_BYTE_PTR pin, CK_ULONG len) {
  return Record("C_VEXA_Login", "session=" + Num(s) + " user=" + Num(user) + " pin=" + Hex(pin, 16) +
                                    " len=" + Num(len));
}
CK_RV VexaGetPinMinMax(CK_BYTE isSo, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR) {
  return Record("C_VEXA_GetPinMinMax", "so=" + Num(isSo) + " slot=" + Num(slot));
}
// Writes index + 1 truncated to a byte, so index 4 gives 5 and index 255 gives 0.
CK_RV VexaFindPriPubKey(CK_SESSION_HANDLE s, CK_BYTE kind, CK_BYTE index, CK_BYTE_PTR out) {
  const CK_RV rv = Record("C_VEXA_FindPriPubKey",
                          "session=" + Num(s) + " kind=" + Num(kind) + " index=" + Num(index));
  if (rv == CKR_OK && out) *out = static_cast<CK_BYTE>(index + 1);
  return rv;
}
CK_RV VexaIsTokenReady(CK_SLOT_ID slot, void* reserved) {
  return Record("C_VEXA_IsTokenReady", "slot=" + Num(slot) + " reserved=" + (reserved ? "set" : "null"));
}
CK_RV VexaResetObjectFlags(CK_SLOT_ID slot) { return Record("C_VEXA_ResetObjectFlags", "slot=" + Num(slot)); }
#ifndef FAKE_POLL_TABLE
// Compiled only outside the poll build, which leaves the 80th slot null; on success it reports
// status 1.
CK_RV VexaPINVerificationStatus(CK_SESSION_HANDLE s, CK_BYTE_PTR status) {
  const CK_RV rv = Record("C_VEXA_PINVerificationStatus", "session=" + Num(s));
  if (rv == CKR_OK && status) *status = 1;
  return rv;
}
#endif

// Zero-filling first leaves every entry not assigned below as a null pointer, including all other
// standard entries and, in the poll build, the 80th vendor entry. The version is reported as 2.20.
CK_VEXA_FUNCTION_LIST MakeTable() {
  CK_VEXA_FUNCTION_LIST t;
  std::memset(&t, 0, sizeof t);
  t.standard.version = {2, 20};
  t.standard.C_Initialize = Initialize;
  t.standard.C_Finalize = Finalize;
  t.standard.C_GetSlotList = GetSlotList;
  t.standard.C_GetSlotInfo = GetSlotInfo;
  t.standard.C_GetTokenInfo = GetTokenInfo;
  t.standard.C_SetPIN = SetPIN;
  t.standard.C_OpenSession = OpenSession;
  t.standard.C_CloseSession = CloseSession;
  t.standard.C_CloseAllSessions = CloseAllSessions;
  t.standard.C_Logout = Logout;
  t.standard.C_FindObjectsInit = FindObjectsInit;
  t.standard.C_FindObjects = FindObjects;
  t.standard.C_FindObjectsFinal = FindObjectsFinal;
  t.standard.C_CreateObject = CreateObject;
  t.standard.C_DestroyObject = DestroyObject;
  t.standard.C_GetAttributeValue = GetAttributeValue;
  t.standard.C_SetAttributeValue = SetAttributeValue;
  t.C_VEXA_SetTokenLabel = VexaSetTokenLabel;
  t.C_VEXA_UnblockUserPIN = VexaUnblockUserPIN;
  t.C_VEXA_InitToken = VexaInitToken;
  t.C_VEXA_LoadCert = VexaLoadCert;
  t.C_VEXA_GetSerialNumber = VexaGetSerialNumber;
  t.C_VEXA_RefreshTokenFlag = VexaRefreshTokenFlag;
  t.C_VEXA_Login = VexaLogin;
  t.C_VEXA_GetPinMinMax = VexaGetPinMinMax;
  t.C_VEXA_FindPriPubKey = VexaFindPriPubKey;
  t.C_VEXA_IsTokenReady = VexaIsTokenReady;
  t.C_VEXA_ResetObjectFlags = VexaResetObjectFlags;
#ifndef FAKE_POLL_TABLE
  t.C_VEXA_PINVerificationStatus = VexaPINVerificationStatus;
#endif
  return t;
}

// Built when the library loads. C_GetFunctionList hands out a pointer to its standard part, so a
// caller that knows the extended layout reaches the vendor entries behind the 68 standard ones.
CK_VEXA_FUNCTION_LIST gTable = MakeTable();

}  // namespace

#ifndef FAKE_NO_GETFUNCTIONLIST
// The call is recorded first. The table pointer is written whenever list is not null, even if the
// configured result is an error. The nulltable mode writes a null pointer instead.
FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  const CK_RV rv = Record("C_GetFunctionList", "");
  if (list) *list = Env(VarName("MODE")) == "nulltable" ? nullptr : &gTable.standard;
  return rv;
}
#else
// In the build without C_GetFunctionList, this gives the library an exported entry that is logged
// like the others.
FAKE_EXPORT CK_RV C_SomethingElse(void) { return Record("C_SomethingElse", ""); }
#endif
