// Rows of the vendor entries and of the RX7 entry, the polling module's rows,
// and every entry of both tables before C_Initialize and after C_Finalize.
#include <cstring>
#include <set>

#include "EntrySweep.h"

namespace sweep {

namespace {

// Builds a row for the token module that runs once the sweep is in its Ready state. The row's call
// runs against that state, so a case that needs another state must change it inside its own
// lambda.
Row R(const char* entry, const char* kase, CK_RV expected, Call call) {
  return Row{Module::Token, When::Ready, entry, kase, expected, std::move(call)};
}
// Same as R, but for the polling module in its Ready state.
Row P(const char* entry, const char* kase, CK_RV expected, Call call) {
  return Row{Module::Poll, When::Ready, entry, kase, expected, std::move(call)};
}

// A policy of the vendor initialisation that the card would take.
struct Policy {
  // "Sweep" fills the first bytes and the rest of the 32 are zero. info.pLabel points here, so the
  // label lives exactly as long as this Policy.
  char label[32] = "Sweep";
  // Both PINs are eight digits plus a terminating zero in a 17-byte array. That is why
  // ulUserPinLen and ulSoPinLen are set to 8 below.
  unsigned char userPin[17] = "29470381";
  unsigned char soPin[17] = "87654321";
  // Value-initialised, so every field the constructor leaves alone is zero. The constructor points
  // it into this object's own arrays. A copied Policy would copy those pointers and still aim at
  // the original's arrays, so each row builds its own Policy on the stack and passes &policy.info
  // while policy is alive.
  CK_VEXA_TOKEN_INFO info{};
  Policy() {
    info.pLabel = label;
    info.pUserPin = userPin;
    // Lengths of 8 sit inside the 4..8 range the policy itself declares for both PINs. A row that
    // breaks one rule, such as a huge ulUserPinLen, therefore isolates that one fault.
    info.ulUserPinLen = 8;
    info.ulUserPinErrorLimit = 8;
    info.ulUserPinMaxLen = 8;
    info.ulUserPinMinLen = 4;
    info.pSoPin = soPin;
    info.ulSoPinLen = 8;
    info.ulSoPinErrorLimit = 8;
    info.ulSoPinMaxLen = 8;
    info.ulSoPinMinLen = 4;
    info.ulMaxRsaKeyPairs = 4;
  }
};

// Aggregate initialisation zero-fills the remaining 27 bytes. Callers pass the full length of 32,
// so the label is fixed-width rather than zero-terminated.
CK_UTF8CHAR Label32[32] = {'S', 'w', 'e', 'e', 'p'};

// One call of an entry with null and zero arguments.
struct ZeroCall {
  // The name doubles as the row's entry and as the key UninitializedAnswer uses to choose the
  // expected result.
  const char* entry;
  Call call;
};

// Every argument of every call is zero or null: slot 0, handle 0, length 0, null pointers. One
// list therefore serves both the before-C_Initialize and after-C_Finalize rows and the polling
// module's Ready rows. Each entry is reached through the standard table s.p.
std::vector<ZeroCall> StandardZeroCalls() {
  return {
      {"C_Initialize", [](Sweep& s) { return s.p->C_Initialize(nullptr); }},
      {"C_Finalize", [](Sweep& s) { return s.p->C_Finalize(nullptr); }},
      {"C_GetInfo", [](Sweep& s) { return s.p->C_GetInfo(nullptr); }},
      {"C_GetFunctionList", [](Sweep& s) { return s.p->C_GetFunctionList(nullptr); }},
      {"C_GetSlotList", [](Sweep& s) { return s.p->C_GetSlotList(0, nullptr, nullptr); }},
      {"C_GetSlotInfo", [](Sweep& s) { return s.p->C_GetSlotInfo(0, nullptr); }},
      {"C_GetTokenInfo", [](Sweep& s) { return s.p->C_GetTokenInfo(0, nullptr); }},
      {"C_GetMechanismList", [](Sweep& s) { return s.p->C_GetMechanismList(0, nullptr, nullptr); }},
      {"C_GetMechanismInfo", [](Sweep& s) { return s.p->C_GetMechanismInfo(0, 0, nullptr); }},
      {"C_InitToken", [](Sweep& s) { return s.p->C_InitToken(0, nullptr, 0, nullptr); }},
      {"C_InitPIN", [](Sweep& s) { return s.p->C_InitPIN(0, nullptr, 0); }},
      {"C_SetPIN", [](Sweep& s) { return s.p->C_SetPIN(0, nullptr, 0, nullptr, 0); }},
      {"C_OpenSession", [](Sweep& s) { return s.p->C_OpenSession(0, 0, nullptr, nullptr, nullptr); }},
      {"C_CloseSession", [](Sweep& s) { return s.p->C_CloseSession(0); }},
      {"C_CloseAllSessions", [](Sweep& s) { return s.p->C_CloseAllSessions(0); }},
      {"C_GetSessionInfo", [](Sweep& s) { return s.p->C_GetSessionInfo(0, nullptr); }},
      {"C_GetOperationState", [](Sweep& s) { return s.p->C_GetOperationState(0, nullptr, nullptr); }},
      {"C_SetOperationState", [](Sweep& s) { return s.p->C_SetOperationState(0, nullptr, 0, 0, 0); }},
      {"C_Login", [](Sweep& s) { return s.p->C_Login(0, 0, nullptr, 0); }},
      {"C_Logout", [](Sweep& s) { return s.p->C_Logout(0); }},
      {"C_CreateObject", [](Sweep& s) { return s.p->C_CreateObject(0, nullptr, 0, nullptr); }},
      {"C_CopyObject", [](Sweep& s) { return s.p->C_CopyObject(0, 0, nullptr, 0, nullptr); }},
      {"C_DestroyObject", [](Sweep& s) { return s.p->C_DestroyObject(0, 0); }},
      {"C_GetObjectSize", [](Sweep& s) { return s.p->C_GetObjectSize(0, 0, nullptr); }},
      {"C_GetAttributeValue", [](Sweep& s) { return s.p->C_GetAttributeValue(0, 0, nullptr, 0); }},
      {"C_SetAttributeValue", [](Sweep& s) { return s.p->C_SetAttributeValue(0, 0, nullptr, 0); }},
      {"C_FindObjectsInit", [](Sweep& s) { return s.p->C_FindObjectsInit(0, nullptr, 0); }},
      {"C_FindObjects", [](Sweep& s) { return s.p->C_FindObjects(0, nullptr, 0, nullptr); }},
      {"C_FindObjectsFinal", [](Sweep& s) { return s.p->C_FindObjectsFinal(0); }},
      {"C_EncryptInit", [](Sweep& s) { return s.p->C_EncryptInit(0, nullptr, 0); }},
      {"C_Encrypt", [](Sweep& s) { return s.p->C_Encrypt(0, nullptr, 0, nullptr, nullptr); }},
      {"C_EncryptUpdate", [](Sweep& s) { return s.p->C_EncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_EncryptFinal", [](Sweep& s) { return s.p->C_EncryptFinal(0, nullptr, nullptr); }},
      {"C_DecryptInit", [](Sweep& s) { return s.p->C_DecryptInit(0, nullptr, 0); }},
      {"C_Decrypt", [](Sweep& s) { return s.p->C_Decrypt(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptUpdate", [](Sweep& s) { return s.p->C_DecryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptFinal", [](Sweep& s) { return s.p->C_DecryptFinal(0, nullptr, nullptr); }},
      {"C_DigestInit", [](Sweep& s) { return s.p->C_DigestInit(0, nullptr); }},
      {"C_Digest", [](Sweep& s) { return s.p->C_Digest(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DigestUpdate", [](Sweep& s) { return s.p->C_DigestUpdate(0, nullptr, 0); }},
      {"C_DigestKey", [](Sweep& s) { return s.p->C_DigestKey(0, 0); }},
      {"C_DigestFinal", [](Sweep& s) { return s.p->C_DigestFinal(0, nullptr, nullptr); }},
      {"C_SignInit", [](Sweep& s) { return s.p->C_SignInit(0, nullptr, 0); }},
      {"C_Sign", [](Sweep& s) { return s.p->C_Sign(0, nullptr, 0, nullptr, nullptr); }},
      {"C_SignUpdate", [](Sweep& s) { return s.p->C_SignUpdate(0, nullptr, 0); }},
      {"C_SignFinal", [](Sweep& s) { return s.p->C_SignFinal(0, nullptr, nullptr); }},
      {"C_SignRecoverInit", [](Sweep& s) { return s.p->C_SignRecoverInit(0, nullptr, 0); }},
      {"C_SignRecover", [](Sweep& s) { return s.p->C_SignRecover(0, nullptr, 0, nullptr, nullptr); }},
      {"C_VerifyInit", [](Sweep& s) { return s.p->C_VerifyInit(0, nullptr, 0); }},
      {"C_Verify", [](Sweep& s) { return s.p->C_Verify(0, nullptr, 0, nullptr, 0); }},
      {"C_VerifyUpdate", [](Sweep& s) { return s.p->C_VerifyUpdate(0, nullptr, 0); }},
      {"C_VerifyFinal", [](Sweep& s) { return s.p->C_VerifyFinal(0, nullptr, 0); }},
      {"C_VerifyRecoverInit", [](Sweep& s) { return s.p->C_VerifyRecoverInit(0, nullptr, 0); }},
      {"C_VerifyRecover", [](Sweep& s) { return s.p->C_VerifyRecover(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DigestEncryptUpdate", [](Sweep& s) { return s.p->C_DigestEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptDigestUpdate", [](Sweep& s) { return s.p->C_DecryptDigestUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_SignEncryptUpdate", [](Sweep& s) { return s.p->C_SignEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_DecryptVerifyUpdate", [](Sweep& s) { return s.p->C_DecryptVerifyUpdate(0, nullptr, 0, nullptr, nullptr); }},
      {"C_GenerateKey", [](Sweep& s) { return s.p->C_GenerateKey(0, nullptr, nullptr, 0, nullptr); }},
      {"C_GenerateKeyPair",
       [](Sweep& s) { return s.p->C_GenerateKeyPair(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
      {"C_WrapKey", [](Sweep& s) { return s.p->C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr); }},
      {"C_UnwrapKey", [](Sweep& s) { return s.p->C_UnwrapKey(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }},
      {"C_DeriveKey", [](Sweep& s) { return s.p->C_DeriveKey(0, nullptr, 0, nullptr, 0, nullptr); }},
      {"C_SeedRandom", [](Sweep& s) { return s.p->C_SeedRandom(0, nullptr, 0); }},
      {"C_GenerateRandom", [](Sweep& s) { return s.p->C_GenerateRandom(0, nullptr, 0); }},
      {"C_GetFunctionStatus", [](Sweep& s) { return s.p->C_GetFunctionStatus(0); }},
      {"C_CancelFunction", [](Sweep& s) { return s.p->C_CancelFunction(0); }},
      {"C_WaitForSlotEvent", [](Sweep& s) { return s.p->C_WaitForSlotEvent(0, nullptr, nullptr); }},
  };
}

// The vendor entries both tables carry, then the token module's own.
std::vector<ZeroCall> VendorZeroCalls(Module module) {
  // These calls go through s.v, the vendor table, and like the standard list pass only zeros and
  // nulls.
  std::vector<ZeroCall> calls = {
      {"C_VEXA_SetTokenLabel", [](Sweep& s) { return s.v->C_VEXA_SetTokenLabel(0, nullptr, 0); }},
      {"C_VEXA_UnblockUserPIN", [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(0, nullptr, 0, nullptr, 0); }},
      {"C_VEXA_InitToken", [](Sweep& s) { return s.v->C_VEXA_InitToken(0, 0, nullptr); }},
      {"C_VEXA_LoadCert", [](Sweep& s) { return s.v->C_VEXA_LoadCert(0, nullptr, nullptr, 0); }},
      {"C_VEXA_GetSerialNumber", [](Sweep& s) { return s.v->C_VEXA_GetSerialNumber(0, nullptr); }},
      {"C_VEXA_RefreshTokenFlag", [](Sweep& s) { return s.v->C_VEXA_RefreshTokenFlag(0); }},
      {"C_VEXA_Login", [](Sweep& s) { return s.v->C_VEXA_Login(0, 0, nullptr, 0); }},
      {"C_VEXA_GetPinMinMax", [](Sweep& s) { return s.v->C_VEXA_GetPinMinMax(0, 0, nullptr); }},
      {"C_VEXA_FindPriPubKey", [](Sweep& s) { return s.v->C_VEXA_FindPriPubKey(0, 0, 0, nullptr); }},
      {"C_VEXA_IsTokenReady", [](Sweep& s) { return s.v->C_VEXA_IsTokenReady(0, nullptr); }},
      {"C_VEXA_ResetObjectFlags", [](Sweep& s) { return s.v->C_VEXA_ResetObjectFlags(0); }},
  };
  // Only the token module's table is expected to carry C_VEXA_PINVerificationStatus. For the token
  // module, its list and EntryNames therefore hold one more name than for the polling module.
  if (module == Module::Token)
    calls.push_back(
        {"C_VEXA_PINVerificationStatus", [](Sweep& s) { return s.v->C_VEXA_PINVerificationStatus(0, nullptr); }});
  // s.rx7 is tested before the call. When it is unset, the row makes no call and answers
  // CKR_GENERAL_ERROR, which matches no expected answer UninitializedAnswer gives for this entry.
  calls.push_back({"C_RX7_InitToken", [](Sweep& s) { return s.rx7 ? s.rx7(0, nullptr, 0, nullptr) : CKR_GENERAL_ERROR; }});
  return calls;
}

// Entries that answer the same whether the module is initialised or not.
CK_RV UninitializedAnswer(Module module, const std::string& entry) {
  // Entries that answer CKR_FUNCTION_NOT_SUPPORTED in both modules, whatever the module's state.
  static const std::set<std::string> notSupported = {
      "C_GetOperationState", "C_SetOperationState", "C_CopyObject",          "C_DigestKey",
      "C_VerifyUpdate",      "C_VerifyFinal",       "C_DigestEncryptUpdate", "C_DecryptDigestUpdate",
      "C_SignEncryptUpdate", "C_DecryptVerifyUpdate", "C_WaitForSlotEvent"};
  // The polling module's entries that behave like the token module's before initialisation. Any
  // other polling entry falls to CKR_FUNCTION_NOT_SUPPORTED.
  static const std::set<std::string> pollWorks = {"C_Initialize",       "C_Finalize",          "C_GetInfo",
                                                  "C_GetFunctionList",  "C_GetSlotList",       "C_GetSlotInfo",
                                                  "C_GetMechanismList", "C_GetMechanismInfo",  "C_GetFunctionStatus",
                                                  "C_CancelFunction",   "C_VEXA_IsTokenReady"};
  // The checks run in a fixed order, and the first match wins. For example, token C_SeedRandom
  // stops at the session check with CKR_SESSION_HANDLE_INVALID. Polling C_SeedRandom passes the
  // token-only checks, is not in pollWorks, and ends at CKR_FUNCTION_NOT_SUPPORTED. Polling
  // C_GetSlotList reaches the last line and answers CKR_CRYPTOKI_NOT_INITIALIZED.
  if (entry == "C_Initialize") return CKR_OK;
  // Its argument checks come before anything else.
  if (module == Module::Token && entry == "C_VEXA_UnblockUserPIN") return CKR_ARGUMENTS_BAD;
  // Look the session up first, in any state.
  if (module == Module::Token && (entry == "C_SeedRandom" || entry == "C_GenerateRandom"))
    return CKR_SESSION_HANDLE_INVALID;
  // C_GetFunctionList needs no initialisation, so its null output pointer is the only fault it can
  // report, in either module.
  if (entry == "C_GetFunctionList") return CKR_ARGUMENTS_BAD;
  if (entry == "C_VEXA_IsTokenReady") return CKR_OK;
  // Answered ahead of both sets, so these two never fall through to the not-initialised answer.
  if (entry == "C_GetFunctionStatus" || entry == "C_CancelFunction") return CKR_FUNCTION_NOT_PARALLEL;
  if (notSupported.count(entry)) return CKR_FUNCTION_NOT_SUPPORTED;
  // Runs after notSupported, so an entry in both sets, such as C_WaitForSlotEvent, answers the
  // same either way.
  if (module == Module::Poll && !pollWorks.count(entry)) return CKR_FUNCTION_NOT_SUPPORTED;
  // Every remaining case, for example token C_Login or polling C_GetSlotInfo, expects the module
  // to refuse before looking at its arguments.
  return CKR_CRYPTOKI_NOT_INITIALIZED;
}

}  // namespace

// Names come in the same order GeneratedRows walks: standard entries first, then the vendor
// entries for that module.
std::vector<std::string> EntryNames(Module module) {
  std::vector<std::string> names;
  for (const ZeroCall& c : StandardZeroCalls()) names.push_back(c.entry);
  for (const ZeroCall& c : VendorZeroCalls(module)) names.push_back(c.entry);
  return names;
}

// For each module, every entry gets two rows, one BeforeInitialize and one AfterFinalize, with the
// same zero-argument call and the same expected answer. The case text is the name of the When
// value.
std::vector<Row> GeneratedRows() {
  std::vector<Row> rows;
  // The vendor list differs per module, so the combined list is rebuilt inside the loop rather
  // than shared.
  for (Module module : {Module::Token, Module::Poll}) {
    std::vector<ZeroCall> calls = StandardZeroCalls();
    // Moving is allowed because the vector from VendorZeroCalls is a temporary that lives only for
    // this loop.
    for (ZeroCall& c : VendorZeroCalls(module)) calls.push_back(std::move(c));
    // For the polling module, the Ready rows that follow reuse the same answer. For example,
    // C_SeedRandom expects CKR_FUNCTION_NOT_SUPPORTED and C_GetFunctionStatus expects
    // CKR_FUNCTION_NOT_PARALLEL. Entries whose answer is CKR_CRYPTOKI_NOT_INITIALIZED get no Ready
    // row, because a ready module would answer otherwise. C_Initialize and C_GetFunctionList are
    // left out and covered by their own P rows.
    for (const ZeroCall& c : calls)
      for (When when : {When::BeforeInitialize, When::AfterFinalize})
        rows.push_back(Row{module, when, c.entry, when == When::BeforeInitialize ? "BeforeInitialize" : "AfterFinalize",
                           UninitializedAnswer(module, c.entry), c.call});
    // The polling module's entries beyond its library, slot and mechanism
    // calls answer the same while it is ready.
    if (module == Module::Poll)
      for (const ZeroCall& c : calls)
        if (UninitializedAnswer(module, c.entry) != CKR_CRYPTOKI_NOT_INITIALIZED && c.entry != std::string("C_Initialize") &&
            c.entry != std::string("C_GetFunctionList"))
          rows.push_back(Row{module, When::Ready, c.entry, "NullArguments", UninitializedAnswer(module, c.entry), c.call});
  }
  return rows;
}

std::vector<Row> VendorRows() {
  // Static storage lets the captureless lambda below reach it. It also keeps the non-null pointer
  // handed to C_Finalize valid. A non-null reserved argument is what makes that row expect
  // CKR_ARGUMENTS_BAD.
  static unsigned char block[64] = {};
  return {
      // ---- token module ----
      R("C_VEXA_SetTokenLabel", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_SetTokenLabel(kNoSuchSession, Label32, 32); }),
      R("C_VEXA_SetTokenLabel", "NullLabelWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_SetTokenLabel(s.rw, nullptr, 32); }),
      R("C_VEXA_SetTokenLabel", "HugeLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_SetTokenLabel(s.rw, Label32, kHuge); }),
      R("C_VEXA_SetTokenLabel", "ReadOnlySessionOfALoggedInSlot", CKR_USER_NOT_LOGGED_IN,
        [](Sweep& s) { return s.v->C_VEXA_SetTokenLabel(s.ro, Label32, 32); }),
      R("C_VEXA_UnblockUserPIN", "NullSoPin", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(s.rw, nullptr, 8, Text("11112222"), 8); }),
      R("C_VEXA_UnblockUserPIN", "NullNewPin", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(s.rw, Text(kSoPin), 8, nullptr, 8); }),
      R("C_VEXA_UnblockUserPIN", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(kNoSuchSession, Text(kSoPin), 8, Text("11112222"), 8); }),
      R("C_VEXA_UnblockUserPIN", "HugeNewPinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(s.rw, Text(kSoPin), 8, Text("11112222"), kHuge); }),
      R("C_VEXA_UnblockUserPIN", "HugeSoPinLengthNotVerified", CKR_DEVICE_ERROR,
        [](Sweep& s) { return s.v->C_VEXA_UnblockUserPIN(s.rw, Text(kSoPin), kHuge, Text("11112222"), 8); }),
      R("C_VEXA_InitToken", "NullPolicy", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_InitToken(0, 0, nullptr); }),
      R("C_VEXA_InitToken", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // A complete, well-formed policy, so the only thing wrong with the call is the unknown
          // slot.
          Policy policy;
          return s.v->C_VEXA_InitToken(0, kNoSuchSlot, &policy.info);
        }),
      R("C_VEXA_InitToken", "SessionsOpen", CKR_SESSION_EXISTS,
        [](Sweep& s) {
          // Slot 0 has the Ready state's sessions open, and the call is expected to refuse with
          // CKR_SESSION_EXISTS before touching the policy.
          Policy policy;
          return s.v->C_VEXA_InitToken(0, 0, &policy.info);
        }),
      R("C_VEXA_InitToken", "NullPinsNoSessions", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Closing every session on slot 0 gets the call past the open-sessions check, so the
          // null PINs are what it trips on. The return value of the close is not checked.
          s.p->C_CloseAllSessions(0);
          Policy policy;
          policy.info.pUserPin = nullptr;
          policy.info.pSoPin = nullptr;
          return s.v->C_VEXA_InitToken(0, 0, &policy.info);
        }),
      R("C_VEXA_InitToken", "NullLabelMeansBlankNoSessions", CKR_OK,
        [](Sweep& s) {
          // With no sessions and only the label null, the call is expected to succeed. This row
          // therefore really initialises the token with the policy's PINs and limits.
          s.p->C_CloseAllSessions(0);
          Policy policy;
          policy.info.pLabel = nullptr;
          return s.v->C_VEXA_InitToken(0, 0, &policy.info);
        }),
      R("C_VEXA_InitToken", "HugeUserPinLengthNoSessions", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          s.p->C_CloseAllSessions(0);
          Policy policy;
          // The length far exceeds the 8 bytes behind pUserPin and the policy's maximum of 8. The
          // call must reject it as an argument fault rather than reading past the buffer.
          policy.info.ulUserPinLen = kHuge;
          return s.v->C_VEXA_InitToken(0, 0, &policy.info);
        }),
      R("C_VEXA_LoadCert", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_LoadCert(kNoSuchSession, "/nonexistent.p12", Text("pw"), 2); }),
      R("C_VEXA_LoadCert", "NullPath", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_LoadCert(s.rw, nullptr, Text("pw"), 2); }),
      R("C_VEXA_LoadCert", "NullPasswordWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_LoadCert(s.rw, "/nonexistent.p12", nullptr, 2); }),
      R("C_VEXA_LoadCert", "HugePasswordLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_LoadCert(s.rw, "/nonexistent.p12", Text("pw"), kHuge); }),
      R("C_VEXA_LoadCert", "NoSuchFile", CKR_GENERAL_ERROR,
        [](Sweep& s) {
          // Unlike the "/nonexistent.p12" rows, every argument here is well-formed. The call gets
          // as far as opening the file in the sweep's folder, and a missing file is expected to
          // give CKR_GENERAL_ERROR.
          const std::string path = s.folder + "/no such file.p12";
          return s.v->C_VEXA_LoadCert(s.rw, path.c_str(), Text("pw"), 2);
        }),
      R("C_VEXA_GetSerialNumber", "NullBuffer", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_GetSerialNumber(0, nullptr); }),
      R("C_VEXA_GetSerialNumber", "UnknownSlot", CKR_DEVICE_ERROR,
        [](Sweep& s) {
          // A 16-byte buffer is given so the null-buffer check passes. An unknown slot is expected
          // to give CKR_DEVICE_ERROR here, not CKR_SLOT_ID_INVALID.
          char serial[16];
          return s.v->C_VEXA_GetSerialNumber(kNoSuchSlot, serial);
        }),
      R("C_VEXA_RefreshTokenFlag", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_RefreshTokenFlag(kNoSuchSlot); }),
      R("C_VEXA_RefreshTokenFlag", "HugeSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_RefreshTokenFlag(~CK_SLOT_ID{0}); }),
      R("C_VEXA_Login", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_Login(kNoSuchSession, CKU_USER, Text(kUserPin), 8); }),
      R("C_VEXA_Login", "AlreadyLoggedIn", CKR_USER_ALREADY_LOGGED_IN,
        [](Sweep& s) { return s.v->C_VEXA_Login(s.rw, CKU_USER, Text(kUserPin), 8); }),
      R("C_VEXA_Login", "UnknownUserType", CKR_USER_TYPE_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_Login(s.rw, 9, Text(kUserPin), 8); }),
      R("C_VEXA_Login", "NullPinWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // The Ready state has the user logged in, as the AlreadyLoggedIn row expects. Logging
          // out first stops CKR_USER_ALREADY_LOGGED_IN from coming before the argument check.
          s.p->C_Logout(s.rw);
          return s.v->C_VEXA_Login(s.rw, CKU_USER, nullptr, 8);
        }),
      R("C_VEXA_Login", "HugePinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) {
          s.p->C_Logout(s.rw);
          return s.v->C_VEXA_Login(s.rw, CKU_USER, Text(kUserPin), kHuge);
        }),
      // A wrong PIN answers the tries left: 7 of 8.
      R("C_VEXA_Login", "WrongPinTriesLeft", 7,
        [](Sweep& s) {
          // Logging out first lets the wrong PIN actually be tried. The expected value is compared
          // as a CK_RV even though it counts tries.
          s.p->C_Logout(s.rw);
          return s.v->C_VEXA_Login(s.rw, CKU_USER, Text("00000000"), 8);
        }),
      R("C_VEXA_GetPinMinMax", "NullInfo", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_GetPinMinMax(0, 0, nullptr); }),
      R("C_VEXA_GetPinMinMax", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          CK_TOKEN_INFO info;
          return s.v->C_VEXA_GetPinMinMax(0, kNoSuchSlot, &info);
        }),
      R("C_VEXA_FindPriPubKey", "NullOut", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_FindPriPubKey(s.rw, 0, 1, nullptr); }),
      R("C_VEXA_FindPriPubKey", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          CK_BYTE out = 0;
          return s.v->C_VEXA_FindPriPubKey(kNoSuchSession, 0, 1, &out);
        }),
      R("C_VEXA_FindPriPubKey", "KeyIndexBeyondTheFilesFindsNone", CKR_OK,
        [](Sweep& s) {
          // 0x5A is a marker value. The row passes only if the call answers CKR_OK and also writes
          // 0 into out. An OK answer that leaves the marker, or writes any nonzero value, becomes
          // CKR_GENERAL_ERROR. Any non-OK answer passes through unchanged and fails against the
          // expected CKR_OK.
          CK_BYTE out = 0x5A;
          const CK_RV rv = s.v->C_VEXA_FindPriPubKey(s.rw, 0, 0xFF, &out);
          return rv == CKR_OK && out != 0 ? CKR_GENERAL_ERROR : rv;
        }),
      R("C_VEXA_IsTokenReady", "NullPointerUnknownSlot", CKR_OK,
        [](Sweep& s) { return s.v->C_VEXA_IsTokenReady(kNoSuchSlot, nullptr); }),
      R("C_VEXA_ResetObjectFlags", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.v->C_VEXA_ResetObjectFlags(kNoSuchSlot); }),
      R("C_VEXA_PINVerificationStatus", "NullOut", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.v->C_VEXA_PINVerificationStatus(s.rw, nullptr); }),
      R("C_VEXA_PINVerificationStatus", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          // s.closed is a handle that is no longer open, unlike kNoSuchSession, which was never
          // handed out.
          CK_BYTE out = 0;
          return s.v->C_VEXA_PINVerificationStatus(s.closed, &out);
        }),
      R("C_RX7_InitToken", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.rx7(kNoSuchSlot, Text(kSoPin), 8, Label32); }),
      R("C_RX7_InitToken", "SessionsOpen", CKR_SESSION_EXISTS,
        [](Sweep& s) { return s.rx7(0, Text(kSoPin), 8, Label32); }),
      R("C_RX7_InitToken", "NullPinWithLengthNoSessions", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // As with C_VEXA_InitToken, closing all sessions moves the check past
          // CKR_SESSION_EXISTS. The null PIN with length 8 is then the fault.
          s.p->C_CloseAllSessions(0);
          return s.rx7(0, nullptr, 8, Label32);
        }),
      R("C_RX7_InitToken", "NullLabelMeansBlankNoSessions", CKR_OK,
        [](Sweep& s) {
          // Expected to succeed, so this row initialises the token through the RX7 entry with the
          // SO PIN and a blank label.
          s.p->C_CloseAllSessions(0);
          return s.rx7(0, Text(kSoPin), 8, nullptr);
        }),
      R("C_RX7_InitToken", "HugePinLengthNoSessions", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          s.p->C_CloseAllSessions(0);
          // The huge length paired with an 8-byte PIN must be refused as an argument fault.
          return s.rx7(0, Text(kSoPin), kHuge, Label32);
        }),

      // ---- polling module ----
      P("C_Initialize", "AlreadyInitialized", CKR_CRYPTOKI_ALREADY_INITIALIZED,
        [](Sweep& s) { return s.p->C_Initialize(nullptr); }),
      P("C_Finalize", "ReservedArgument", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_Finalize(block); }),
      P("C_GetInfo", "NullInfo", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetInfo(nullptr); }),
      P("C_GetFunctionList", "NullOut", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetFunctionList(nullptr); }),
      P("C_GetSlotList", "NullCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetSlotList(CK_TRUE, nullptr, nullptr); }),
      P("C_GetSlotList", "ZeroCapacity", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // The array has room for 4, but count says 0. The capacity the call must honour is 0, so
          // any present slot makes the list too large and the call answers CKR_BUFFER_TOO_SMALL.
          CK_SLOT_ID slots[4];
          CK_ULONG count = 0;
          return s.p->C_GetSlotList(CK_TRUE, slots, &count);
        }),
      P("C_GetSlotInfo", "NullInfo", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetSlotInfo(0, nullptr); }),
      P("C_GetSlotInfo", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          CK_SLOT_INFO info;
          return s.p->C_GetSlotInfo(kNoSuchSlot, &info);
        }),
      P("C_GetMechanismList", "ZeroCapacityNoSlotListed", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // Slot 0 is expected to be refused as unknown before the zero capacity matters, so the
          // answer is CKR_SLOT_ID_INVALID rather than CKR_BUFFER_TOO_SMALL.
          CK_MECHANISM_TYPE list[2];
          CK_ULONG count = 0;
          return s.p->C_GetMechanismList(0, list, &count);
        }),
      P("C_GetMechanismInfo", "NullInfoNoSlotListed", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.p->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr); }),
      P("C_VEXA_IsTokenReady", "NullPointer", CKR_OK,
        [](Sweep& s) { return s.v->C_VEXA_IsTokenReady(0, nullptr); }),
  };
}

}  // namespace sweep
