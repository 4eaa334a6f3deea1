// Rows of the standard entries of the token module, in table order.
#include <cstring>

#include "EntrySweep.h"

namespace sweep {

namespace {

// Builds a row for the token module in the Ready state and moves the call into it. Nearly every
// row goes through here, so its call can use rw, ro, closed and the object handles of Sweep as
// already set up.
Row R(const char* entry, const char* kase, CK_RV expected, Call call) {
  return Row{Module::Token, When::Ready, entry, kase, expected, std::move(call)};
}
// Builds a token-module row that runs before the first C_Initialize. At that point no session or
// object handle in Sweep has been made yet, so these rows reach the module only through s.p. Only
// the two C_Initialize argument rows use it.
Row Before(const char* entry, const char* kase, CK_RV expected, Call call) {
  return Row{Module::Token, When::BeforeInitialize, entry, kase, expected, std::move(call)};
}

// One writable CK_ULONG shared by every row that needs an address it never reads back: an
// out-parameter for a size or count, or the non-null reserved pointer of C_Finalize. Its value
// after a row is whatever the last call wrote.
CK_ULONG Ulong = 0;
// CK_TRUE kept in a variable because template entries need its address; rows give it length 1, the
// size of a CK_BBOOL.
CK_BBOOL True = CK_TRUE;
// The class value for data-object templates; rows pass its address with sizeof(DataClass) so the
// length matches a CK_OBJECT_CLASS.
CK_OBJECT_CLASS DataClass = CKO_DATA;

// A buffer for outputs; big enough for every answer of these rows.
struct Out {
  // Zeroed, so whatever an entry leaves unwritten reads as zero.
  unsigned char bytes[1024] = {};
  // Starts at the full capacity, so an entry sees room for its whole answer. An entry can write a
  // length back into it, so each row builds its own Out rather than sharing one.
  CK_ULONG length = sizeof(bytes);
};

// One helper serves C_EncryptInit, C_DecryptInit, C_SignInit and C_VerifyInit, because all four
// take the same arguments; the caller passes the entry and the key that fits it. Always runs on
// rw.
CK_RV UnknownMechanismInit(CK_RV (*init)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE), Sweep& s,
                           CK_OBJECT_HANDLE key) {
  // Only the mechanism type is off, and rows expect CKR_MECHANISM_INVALID for it. The parameter is
  // null with length 0, so nothing about the parameter can be the reason for that answer.
  CK_MECHANISM m{0x7FFFFFF0UL, nullptr, 0};
  return init(s.rw, &m, key);
}

// An operation of the kind started, so that the row's call meets it active.
CK_RV StartEncrypt(Sweep& s) {
  CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
  return s.p->C_EncryptInit(s.rw, &m, s.secretKey);
}
// The same AES-ECB start as StartEncrypt, for decryption. The Decrypt rows then meet an active
// decryption on rw.
CK_RV StartDecrypt(Sweep& s) {
  CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
  return s.p->C_DecryptInit(s.rw, &m, s.secretKey);
}
// SHA-256 needs no key, so this start depends only on rw being open.
CK_RV StartDigest(Sweep& s) {
  CK_MECHANISM m{CKM_SHA256, nullptr, 0};
  return s.p->C_DigestInit(s.rw, &m);
}
// Signs with the RSA private key. It defaults to CKM_RSA_PKCS, and the multi-part rows pass
// CKM_SHA256_RSA_PKCS to start a hashing sign instead.
CK_RV StartSign(Sweep& s, CK_MECHANISM_TYPE type = CKM_RSA_PKCS) {
  CK_MECHANISM m{type, nullptr, 0};
  return s.p->C_SignInit(s.rw, &m, s.privateKey);
}
// Verification with CKM_RSA_PKCS and the public key. The Verify rows check their signature
// arguments against this start.
CK_RV StartVerify(Sweep& s) {
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  return s.p->C_VerifyInit(s.rw, &m, s.publicKey);
}
// Runs the starter, then the call; the starter's own failure is the answer.
CK_RV After(CK_RV started, const std::function<CK_RV()>& call) { return started != CKR_OK ? started : call(); }

}  // namespace

// Builds a fresh vector on each call. The lambdas capture nothing and reach shared data only
// through the statics below, the file-scope variables and the Sweep they are given.
std::vector<Row> StandardRows() {
  // Static, so captureless lambdas can name it and it lives as long as any row. Its 16 zero bytes
  // are one AES block, and rows use it as plaintext, ciphertext, IV, mechanism parameter, seed and
  // wrapped key. They also pair its address with a length far beyond 16.
  static unsigned char block[16] = {};
  // Four bytes, so an output that needs more gets CKR_BUFFER_TOO_SMALL (for example 16 bytes of
  // AES-ECB or 32 of SHA-256). Its first byte also serves as a one-byte class value.
  static unsigned char small[4] = {};
  return {
      // ---- library ----
      R("C_Initialize", "AlreadyInitialized", CKR_CRYPTOKI_ALREADY_INITIALIZED,
        [](Sweep& s) { return s.p->C_Initialize(nullptr); }),
      Before("C_Initialize", "ReservedArgument", CKR_ARGUMENTS_BAD,
             [](Sweep& s) {
               // The args are zeroed first, so no mutex callback is set and only the reserved
               // field can be the reason for refusal.
               CK_C_INITIALIZE_ARGS args{};
               // Any non-null pointer will do here, and the args' own address is one at hand.
               // Because the row runs before initialisation, CKR_CRYPTOKI_ALREADY_INITIALIZED
               // cannot answer first.
               args.pReserved = &args;
               return s.p->C_Initialize(&args);
             }),
      Before("C_Initialize", "SomeMutexCallbacks", CKR_ARGUMENTS_BAD,
             [](Sweep& s) {
               // Only CreateMutex is set and the other three callbacks stay null. The row expects
               // a partial set of callbacks to be refused with CKR_ARGUMENTS_BAD.
               CK_C_INITIALIZE_ARGS args{};
               // The unary plus turns the captureless lambda into a plain function pointer, which
               // can then be cast to CK_CREATEMUTEX.
               args.CreateMutex = reinterpret_cast<CK_CREATEMUTEX>(+[](void**) -> CK_RV { return CKR_OK; });
               return s.p->C_Initialize(&args);
             }),
      R("C_Finalize", "ReservedArgument", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_Finalize(&Ulong); }),
      R("C_GetInfo", "NullInfo", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetInfo(nullptr); }),
      R("C_GetFunctionList", "NullOut", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetFunctionList(nullptr); }),

      // ---- slots and tokens ----
      R("C_GetSlotList", "NullCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetSlotList(CK_FALSE, nullptr, nullptr); }),
      R("C_GetSlotList", "ZeroCapacity", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // With a non-null array, count is read as its capacity. A capacity of 0 with at least
          // one slot present must answer CKR_BUFFER_TOO_SMALL.
          CK_SLOT_ID slots[4];
          CK_ULONG count = 0;
          return s.p->C_GetSlotList(CK_TRUE, slots, &count);
        }),
      R("C_GetSlotList", "HugeCapacityComparedAs32Bits", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          CK_SLOT_ID slots[4];
          // kHuge is 1 << 40, and its low 32 bits are all zero. An entry that compares the
          // capacity as a 32-bit value therefore sees 0 and answers CKR_BUFFER_TOO_SMALL, which is
          // what this row expects.
          CK_ULONG count = kHuge;
          const CK_RV rv = s.p->C_GetSlotList(CK_FALSE, slots, &count);
          // An OK answer is passed on only when exactly one slot was reported; any other count
          // turns it into CKR_GENERAL_ERROR.
          return rv == CKR_OK && count != 1 ? CKR_GENERAL_ERROR : rv;
        }),
      R("C_GetSlotInfo", "NullInfo", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetSlotInfo(0, nullptr); }),
      R("C_GetSlotInfo", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // Slot 7 is the id the sweep treats as unknown. Every slot entry here expects
          // CKR_SLOT_ID_INVALID for it, except C_OpenSession below.
          CK_SLOT_INFO info;
          return s.p->C_GetSlotInfo(kNoSuchSlot, &info);
        }),
      R("C_GetSlotInfo", "HugeSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // ~0 sets every bit, the largest slot id there is. It must be refused the same way as 7,
          // with no wrap or truncation turning it into a known slot.
          CK_SLOT_INFO info;
          return s.p->C_GetSlotInfo(~CK_SLOT_ID{0}, &info);
        }),
      R("C_GetTokenInfo", "NullInfo", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_GetTokenInfo(0, nullptr); }),
      R("C_GetTokenInfo", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // The same unknown slot as for C_GetSlotInfo, checked on the token-info path.
          CK_TOKEN_INFO info;
          return s.p->C_GetTokenInfo(kNoSuchSlot, &info);
        }),
      R("C_GetMechanismList", "NullCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetMechanismList(0, nullptr, nullptr); }),
      R("C_GetMechanismList", "ZeroCapacity", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // The same capacity rule as C_GetSlotList, for slot 0's mechanism list.
          CK_MECHANISM_TYPE list[4];
          CK_ULONG count = 0;
          return s.p->C_GetMechanismList(0, list, &count);
        }),
      R("C_GetMechanismList", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // A null list with a count is the size query form, so the only thing wrong is the slot.
          CK_ULONG count = 0;
          return s.p->C_GetMechanismList(kNoSuchSlot, nullptr, &count);
        }),
      R("C_GetMechanismInfo", "NullInfo", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr); }),
      R("C_GetMechanismInfo", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // The row expects slot 0 not to offer CKM_ECDSA, so the info query for it answers
          // CKR_MECHANISM_INVALID.
          CK_MECHANISM_INFO info;
          return s.p->C_GetMechanismInfo(0, CKM_ECDSA, &info);
        }),
      R("C_GetMechanismInfo", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // The mechanism is one offered elsewhere, so only the slot can be why the call is
          // refused.
          CK_MECHANISM_INFO info;
          return s.p->C_GetMechanismInfo(kNoSuchSlot, CKM_RSA_PKCS, &info);
        }),
      R("C_InitToken", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.p->C_InitToken(kNoSuchSlot, Text(kSoPin), 8, Text("label")); }),
      R("C_InitToken", "NullPinWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_InitToken(0, nullptr, 8, Text("label")); }),
      R("C_InitToken", "NullLabel", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_InitToken(0, Text(kSoPin), 8, nullptr); }),
      R("C_InitToken", "HugePinLengthNoSessions", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Closes every session on slot 0 first, with the answer ignored, so that
          // CKR_SESSION_EXISTS cannot come before the length check. The row leaves slot 0 with no
          // sessions open.
          s.p->C_CloseAllSessions(0);
          // A 32-byte label padded with blanks, the fixed label form that C_InitToken reads.
          CK_UTF8CHAR label[32];
          std::memset(label, ' ', sizeof(label));
          // The PIN is 8 bytes but the length claims 2^40. The row expects CKR_ARGUMENTS_BAD.
          return s.p->C_InitToken(0, Text(kSoPin), kHuge, label);
        }),
      R("C_InitToken", "SessionsOpen", CKR_SESSION_EXISTS,
        [](Sweep& s) {
          // The same blank label and a correct PIN length. Because rw and ro are still open, the
          // only answer left is CKR_SESSION_EXISTS.
          CK_UTF8CHAR label[32];
          std::memset(label, ' ', sizeof(label));
          return s.p->C_InitToken(0, Text(kSoPin), 8, label);
        }),

      // ---- PINs ----
      R("C_InitPIN", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_InitPIN(kNoSuchSession, Text(kUserPin), 8); }),
      R("C_InitPIN", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_InitPIN(s.closed, Text(kUserPin), 8); }),
      R("C_InitPIN", "UserNotSo", CKR_USER_NOT_LOGGED_IN,
        [](Sweep& s) { return s.p->C_InitPIN(s.rw, Text(kUserPin), 8); }),
      R("C_InitPIN", "ReadOnlySessionNotSo", CKR_USER_NOT_LOGGED_IN,
        [](Sweep& s) { return s.p->C_InitPIN(s.ro, Text(kUserPin), 8); }),
      R("C_SetPIN", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_SetPIN(kNoSuchSession, Text(kUserPin), 8, Text("11112222"), 8); }),
      R("C_SetPIN", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_SetPIN(s.closed, Text(kUserPin), 8, Text("11112222"), 8); }),
      R("C_SetPIN", "ReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) { return s.p->C_SetPIN(s.ro, Text(kUserPin), 8, Text("11112222"), 8); }),
      R("C_SetPIN", "NullOldPinWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, nullptr, 8, Text("11112222"), 8); }),
      R("C_SetPIN", "NullNewPinWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, Text(kUserPin), 8, nullptr, 8); }),
      R("C_SetPIN", "HugeOldPinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, Text(kUserPin), kHuge, Text("11112222"), 8); }),
      R("C_SetPIN", "HugeNewPinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, Text(kUserPin), 8, Text("11112222"), kHuge); }),
      R("C_SetPIN", "ZeroNewPinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, Text(kUserPin), 8, Text("11112222"), 0); }),
      R("C_SetPIN", "WrongOldPin", CKR_PIN_INCORRECT,
        [](Sweep& s) { return s.p->C_SetPIN(s.rw, Text("00000000"), 8, Text("11112222"), 8); }),

      // ---- sessions ----
      R("C_OpenSession", "NotSerial", CKR_SESSION_PARALLEL_NOT_SUPPORTED,
        [](Sweep& s) {
          // CKF_RW_SESSION without CKF_SERIAL_SESSION. The expected answer is
          // CKR_SESSION_PARALLEL_NOT_SUPPORTED, not a slot or handle error.
          CK_SESSION_HANDLE h;
          return s.p->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &h);
        }),
      R("C_OpenSession", "NullHandle", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); }),
      R("C_OpenSession", "UnknownSlot", CKR_DEVICE_ERROR,
        [](Sweep& s) {
          // For slot 7 this entry is expected to answer CKR_DEVICE_ERROR, while the ~0 row below
          // expects CKR_SLOT_ID_INVALID. Changing either answer fails its own row.
          CK_SESSION_HANDLE h;
          return s.p->C_OpenSession(kNoSuchSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        }),
      R("C_OpenSession", "HugeSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) {
          // The largest slot id, expected to be refused with CKR_SLOT_ID_INVALID.
          CK_SESSION_HANDLE h;
          return s.p->C_OpenSession(~CK_SLOT_ID{0}, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        }),
      R("C_CloseSession", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_CloseSession(kNoSuchSession); }),
      R("C_CloseSession", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_CloseSession(s.closed); }),
      R("C_CloseSession", "InvalidHandle", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_CloseSession(CK_INVALID_HANDLE); }),
      R("C_CloseAllSessions", "UnknownSlot", CKR_SLOT_ID_INVALID,
        [](Sweep& s) { return s.p->C_CloseAllSessions(kNoSuchSlot); }),
      R("C_GetSessionInfo", "NullInfo", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetSessionInfo(s.rw, nullptr); }),
      R("C_GetSessionInfo", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          // A handle of a session that was opened and then closed, as opposed to kNoSuchSession,
          // which was never issued.
          CK_SESSION_INFO info;
          return s.p->C_GetSessionInfo(s.closed, &info);
        }),
      R("C_GetSessionInfo", "ReadOnlySiblingTellsTheLogInInItsKind", CKR_OK,
        [](Sweep& s) {
          // Zeroed, so if the call writes nothing, state reads 0 and flags read 0. State 0 is not
          // CKS_RO_USER_FUNCTIONS, so the check below still fails.
          CK_SESSION_INFO info{};
          const CK_RV rv = s.p->C_GetSessionInfo(s.ro, &info);
          // The user logged in on rw, and ro on the same slot must show that login as
          // CKS_RO_USER_FUNCTIONS with no CKF_RW_SESSION flag. Any other state or flag turns OK
          // into CKR_GENERAL_ERROR.
          return rv == CKR_OK && (info.state != CKS_RO_USER_FUNCTIONS || (info.flags & CKF_RW_SESSION))
                     ? CKR_GENERAL_ERROR
                     : rv;
        }),
      R("C_GetOperationState", "NullState", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_GetOperationState(s.rw, nullptr, nullptr); }),
      R("C_SetOperationState", "NullState", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_SetOperationState(s.rw, nullptr, kHuge, 0, 0); }),
      R("C_Login", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_Login(kNoSuchSession, CKU_USER, Text(kUserPin), 8); }),
      R("C_Login", "UnknownUserType", CKR_USER_TYPE_INVALID,
        [](Sweep& s) { return s.p->C_Login(s.rw, 7, Text(kUserPin), 8); }),
      R("C_Login", "AlreadyLoggedIn", CKR_USER_ALREADY_LOGGED_IN,
        [](Sweep& s) { return s.p->C_Login(s.ro, CKU_USER, Text(kUserPin), 8); }),
      R("C_Login", "SoWithReadOnlySession", CKR_SESSION_READ_ONLY_EXISTS,
        [](Sweep& s) {
          // Logs the user out first so that CKR_USER_ALREADY_LOGGED_IN cannot answer first. The SO
          // login on rw is then refused because the read-only sibling ro is open.
          s.p->C_Logout(s.rw);
          return s.p->C_Login(s.rw, CKU_SO, Text(kSoPin), 8);
        }),
      R("C_Login", "NullPinWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Logs out first, for the same reason as the SO row. A null PIN with length 8 is then
          // the only fault left.
          s.p->C_Logout(s.rw);
          return s.p->C_Login(s.rw, CKU_USER, nullptr, 8);
        }),
      R("C_Login", "HugePinLength", CKR_PIN_LEN_RANGE,
        [](Sweep& s) {
          // Logged out, with a real 8-byte PIN but a length of 2^40. The row expects
          // CKR_PIN_LEN_RANGE.
          s.p->C_Logout(s.rw);
          return s.p->C_Login(s.rw, CKU_USER, Text(kUserPin), kHuge);
        }),
      R("C_Login", "WrongPin", CKR_PIN_INCORRECT,
        [](Sweep& s) {
          // Logged out again so the PIN itself is checked. "00000000" is expected to differ from
          // kUserPin.
          s.p->C_Logout(s.rw);
          return s.p->C_Login(s.rw, CKU_USER, Text("00000000"), 8);
        }),
      R("C_Logout", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_Logout(kNoSuchSession); }),
      R("C_Logout", "NotLoggedIn", CKR_USER_NOT_LOGGED_IN,
        [](Sweep& s) {
          // Logging out through rw ends the user's login for ro too. A second logout through ro
          // therefore answers CKR_USER_NOT_LOGGED_IN.
          s.p->C_Logout(s.rw);
          return s.p->C_Logout(s.ro);
        }),

      // ---- objects ----
      R("C_CreateObject", "NullTemplateWithCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null template that claims 3 entries.
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.rw, nullptr, 3, &o);
        }),
      R("C_CreateObject", "NullHandle", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // The template is valid, so only the null handle pointer is refused.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &DataClass, sizeof(DataClass)}};
          return s.p->C_CreateObject(s.rw, t, 1, nullptr);
        }),
      R("C_CreateObject", "NullValueWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Unlike C_GetAttributeValue, where a null value only asks for the length, a null value
          // with length 40 is expected to be CKR_ARGUMENTS_BAD here.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &DataClass, sizeof(DataClass)}, {CKA_VALUE, nullptr, 40}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.rw, t, 2, &o);
        }),
      R("C_CreateObject", "HugeValueLength", CKR_ATTRIBUTE_VALUE_INVALID,
        [](Sweep& s) {
          // CKA_VALUE points at the 16-byte block but claims 2^40 bytes. The row expects
          // CKR_ATTRIBUTE_VALUE_INVALID.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &DataClass, sizeof(DataClass)}, {CKA_VALUE, block, kHuge}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.rw, t, 2, &o);
        }),
      R("C_CreateObject", "ShortClassValue", CKR_ATTRIBUTE_VALUE_INVALID,
        [](Sweep& s) {
          // A one-byte class value, shorter than a CK_OBJECT_CLASS. It is refused as an invalid
          // value.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, small, 1}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.rw, t, 1, &o);
        }),
      R("C_CreateObject", "NoClass", CKR_ATTRIBUTE_VALUE_INVALID,
        [](Sweep& s) {
          // A template without CKA_CLASS, expected to be CKR_ATTRIBUTE_VALUE_INVALID rather than a
          // missing-template error.
          CK_ATTRIBUTE t[] = {{CKA_TOKEN, &True, 1}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.rw, t, 1, &o);
        }),
      R("C_CreateObject", "TokenObjectInReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) {
          // A token data object is otherwise well formed, so only the read-only session ro refuses
          // it.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &DataClass, sizeof(DataClass)}, {CKA_TOKEN, &True, 1}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.ro, t, 2, &o);
        }),
      R("C_CreateObject", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          // A well-formed template on the closed session handle.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &DataClass, sizeof(DataClass)}};
          CK_OBJECT_HANDLE o;
          return s.p->C_CreateObject(s.closed, t, 1, &o);
        }),
      R("C_CopyObject", "NullTemplate", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_CopyObject(s.rw, s.data, nullptr, 3, nullptr); }),
      R("C_DestroyObject", "NoSuchObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_DestroyObject(s.rw, kNoSuchObject); }),
      R("C_DestroyObject", "DestroyedObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_DestroyObject(s.rw, s.destroyed); }),
      R("C_DestroyObject", "TokenObjectInReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) { return s.p->C_DestroyObject(s.ro, s.data); }),
      R("C_DestroyObject", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_DestroyObject(s.closed, s.data); }),
      R("C_GetObjectSize", "NullSize", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetObjectSize(s.rw, s.data, nullptr); }),
      R("C_GetObjectSize", "NoSuchObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_GetObjectSize(s.rw, kNoSuchObject, &Ulong); }),
      R("C_GetObjectSize", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_GetObjectSize(kNoSuchSession, s.data, &Ulong); }),
      R("C_GetAttributeValue", "NullTemplateWithCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GetAttributeValue(s.rw, s.data, nullptr, 2); }),
      R("C_GetAttributeValue", "NoSuchObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) {
          // A length query on a handle that was never issued.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 0}};
          return s.p->C_GetAttributeValue(s.rw, kNoSuchObject, t, 1);
        }),
      R("C_GetAttributeValue", "DestroyedObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) {
          // A length query on a session object that once existed and was destroyed.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 0}};
          return s.p->C_GetAttributeValue(s.rw, s.destroyed, t, 1);
        }),
      R("C_GetAttributeValue", "NullValueWithLengthAsksTheLength", CKR_OK,
        [](Sweep& s) {
          // A null pValue only asks for the length, so the 400 is ignored and overwritten. The
          // data object's label is expected to be 10 bytes; any other length turns OK into
          // CKR_GENERAL_ERROR.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 400}};
          const CK_RV rv = s.p->C_GetAttributeValue(s.rw, s.data, t, 1);
          return rv == CKR_OK && t[0].ulValueLen != 10 ? CKR_GENERAL_ERROR : rv;
        }),
      R("C_GetAttributeValue", "ShortBuffer", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // Four bytes of room for the 10-byte label, so the answer is CKR_BUFFER_TOO_SMALL.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, small, sizeof(small)}};
          return s.p->C_GetAttributeValue(s.rw, s.data, t, 1);
        }),
      R("C_GetAttributeValue", "UnknownType", CKR_ATTRIBUTE_TYPE_INVALID,
        [](Sweep& s) {
          // An attribute type the row expects the data object not to know, with a real 16-byte
          // buffer so only the type is at fault.
          CK_ATTRIBUTE t[] = {{0x7FFF0001UL, block, sizeof(block)}};
          return s.p->C_GetAttributeValue(s.rw, s.data, t, 1);
        }),
      R("C_GetAttributeValue", "SensitiveValue", CKR_ATTRIBUTE_SENSITIVE,
        [](Sweep& s) {
          // A 1024-byte buffer is more than enough, so the refusal can only come from the private
          // exponent being sensitive, not from space.
          Out out;
          CK_ATTRIBUTE t[] = {{CKA_PRIVATE_EXPONENT, out.bytes, out.length}};
          return s.p->C_GetAttributeValue(s.rw, s.privateKey, t, 1);
        }),
      R("C_SetAttributeValue", "NullTemplateWithCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SetAttributeValue(s.rw, s.data, nullptr, 2); }),
      R("C_SetAttributeValue", "NullValueWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Setting a label from a null pointer that claims 12 bytes.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 12}};
          return s.p->C_SetAttributeValue(s.rw, s.data, t, 1);
        }),
      R("C_SetAttributeValue", "HugeValueLength", CKR_ATTRIBUTE_VALUE_INVALID,
        [](Sweep& s) {
          // A label that claims 2^40 bytes from the 16-byte block, expected to be refused as
          // CKR_ATTRIBUTE_VALUE_INVALID.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, block, kHuge}};
          return s.p->C_SetAttributeValue(s.rw, s.data, t, 1);
        }),
      R("C_SetAttributeValue", "NoSuchObject", CKR_OBJECT_HANDLE_INVALID,
        [](Sweep& s) {
          // A valid 4-byte label, so only the unknown object is at fault.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, block, 4}};
          return s.p->C_SetAttributeValue(s.rw, kNoSuchObject, t, 1);
        }),
      R("C_SetAttributeValue", "TokenObjectInReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) {
          // s.data is a token object, so changing it through ro is refused as read-only.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, block, 4}};
          return s.p->C_SetAttributeValue(s.ro, s.data, t, 1);
        }),
      R("C_SetAttributeValue", "ClassChange", CKR_ATTRIBUTE_READ_ONLY,
        [](Sweep& s) {
          // CKA_CLASS can't be changed once the object exists; a certificate class on the data
          // object answers CKR_ATTRIBUTE_READ_ONLY.
          CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &certificate, sizeof(certificate)}};
          return s.p->C_SetAttributeValue(s.rw, s.data, t, 1);
        }),
      R("C_FindObjectsInit", "NullTemplateWithCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_FindObjectsInit(s.rw, nullptr, 2); }),
      R("C_FindObjectsInit", "NullValueWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A search template entry with a null value and length 12.
          CK_ATTRIBUTE t[] = {{CKA_LABEL, nullptr, 12}};
          return s.p->C_FindObjectsInit(s.rw, t, 1);
        }),
      R("C_FindObjectsInit", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_FindObjectsInit(s.closed, nullptr, 0); }),
      R("C_FindObjectsInit", "ActiveSearchRestarts", CKR_OK,
        [](Sweep& s) {
          // A second init on rw while a search is active is expected to restart it and answer
          // CKR_OK, not CKR_OPERATION_ACTIVE.
          return After(s.p->C_FindObjectsInit(s.rw, nullptr, 0), [&] { return s.p->C_FindObjectsInit(s.rw, nullptr, 0); });
        }),
      R("C_FindObjects", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // No search has been started on rw in this row.
          CK_OBJECT_HANDLE found[4];
          CK_ULONG count = 0;
          return s.p->C_FindObjects(s.rw, found, 4, &count);
        }),
      R("C_FindObjects", "NullArrayCountsOnly", CKR_OK,
        [](Sweep& s) {
          // A null array with max 4 only counts the matches. An empty template matches every
          // object, so a count of 0 on OK becomes CKR_GENERAL_ERROR.
          CK_ULONG count = 0;
          const CK_RV rv = After(s.p->C_FindObjectsInit(s.rw, nullptr, 0),
                                 [&] { return s.p->C_FindObjects(s.rw, nullptr, 4, &count); });
          return rv == CKR_OK && count == 0 ? CKR_GENERAL_ERROR : rv;
        }),
      R("C_FindObjects", "NullCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // The search is started, so only the null count pointer is refused.
          CK_OBJECT_HANDLE found[4];
          return After(s.p->C_FindObjectsInit(s.rw, nullptr, 0),
                       [&] { return s.p->C_FindObjects(s.rw, found, 4, nullptr); });
        }),
      R("C_FindObjects", "ZeroMax", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          CK_OBJECT_HANDLE found[1];
          // Starts at 9 so it is visible whether the entry wrote a count. Max 0 is expected to be
          // CKR_ARGUMENTS_BAD, and an OK answer must at least have set count to 0.
          CK_ULONG count = 9;
          return After(s.p->C_FindObjectsInit(s.rw, nullptr, 0), [&] {
            const CK_RV rv = s.p->C_FindObjects(s.rw, found, 0, &count);
            return rv == CKR_OK && count != 0 ? CKR_GENERAL_ERROR : rv;
          });
        }),
      R("C_FindObjects", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          // Ulong takes the count, since this row reads nothing back.
          CK_OBJECT_HANDLE found[4];
          return s.p->C_FindObjects(s.closed, found, 4, &Ulong);
        }),
      R("C_FindObjectsFinal", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) { return s.p->C_FindObjectsFinal(s.rw); }),
      R("C_FindObjectsFinal", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_FindObjectsFinal(kNoSuchSession); }),

      // ---- encryption and decryption ----
      R("C_EncryptInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_EncryptInit(s.rw, nullptr, s.secretKey); }),
      R("C_EncryptInit", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) { return UnknownMechanismInit(s.p->C_EncryptInit, s, s.secretKey); }),
      R("C_EncryptInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // A valid AES-ECB mechanism, so only the unknown key handle is refused.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          return s.p->C_EncryptInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_EncryptInit", "CbcWithoutIv", CKR_MECHANISM_PARAM_INVALID,
        [](Sweep& s) {
          // AES-CBC needs a 16-byte IV, and a null parameter of length 0 is refused as
          // CKR_MECHANISM_PARAM_INVALID.
          CK_MECHANISM m{CKM_AES_CBC, nullptr, 0};
          return s.p->C_EncryptInit(s.rw, &m, s.secretKey);
        }),
      R("C_EncryptInit", "CbcShortIv", CKR_MECHANISM_PARAM_INVALID,
        [](Sweep& s) {
          // An 8-byte IV, half the AES block, so only the IV length is wrong.
          CK_MECHANISM m{CKM_AES_CBC, block, 8};
          return s.p->C_EncryptInit(s.rw, &m, s.secretKey);
        }),
      R("C_EncryptInit", "NullIvWithLength", CKR_MECHANISM_PARAM_INVALID,
        [](Sweep& s) {
          // The IV length is right but the pointer is null.
          CK_MECHANISM m{CKM_AES_CBC, nullptr, 16};
          return s.p->C_EncryptInit(s.rw, &m, s.secretKey);
        }),
      R("C_EncryptInit", "KeyOfOtherType", CKR_KEY_TYPE_INCONSISTENT,
        [](Sweep& s) {
          // A DES3 mechanism with the AES key, expected to answer CKR_KEY_TYPE_INCONSISTENT.
          CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
          return s.p->C_EncryptInit(s.rw, &m, s.secretKey);
        }),
      R("C_EncryptInit", "ActiveOperationRestarts", CKR_OK,
        [](Sweep& s) { return After(StartEncrypt(s), [&] { return StartEncrypt(s); }); }),
      R("C_Encrypt", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // No encryption was started on rw in this row.
          Out out;
          return s.p->C_Encrypt(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_Encrypt", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartEncrypt(s), [&] { return s.p->C_Encrypt(s.rw, block, 16, nullptr, nullptr); }); }),
      R("C_Encrypt", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Encryption is active; 16 input bytes are claimed from a null pointer.
          Out out;
          return After(StartEncrypt(s), [&] { return s.p->C_Encrypt(s.rw, nullptr, 16, out.bytes, &out.length); });
        }),
      R("C_Encrypt", "ShortOutput", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // AES-ECB of 16 bytes gives 16 bytes of output, but only 4 are offered, so the answer is
          // CKR_BUFFER_TOO_SMALL.
          CK_ULONG length = 4;
          return After(StartEncrypt(s), [&] { return s.p->C_Encrypt(s.rw, block, 16, small, &length); });
        }),
      R("C_Encrypt", "PartialBlock", CKR_DATA_LEN_RANGE,
        [](Sweep& s) {
          // 15 bytes are not a whole number of 16-byte blocks, which ECB without padding refuses
          // with CKR_DATA_LEN_RANGE.
          Out out;
          return After(StartEncrypt(s), [&] { return s.p->C_Encrypt(s.rw, block, 15, out.bytes, &out.length); });
        }),
      R("C_EncryptUpdate", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The update is called with no encryption started.
          Out out;
          return s.p->C_EncryptUpdate(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_EncryptUpdate", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Both the output buffer and its length pointer are null, during an active encryption.
          return After(StartEncrypt(s), [&] { return s.p->C_EncryptUpdate(s.rw, block, 16, nullptr, nullptr); });
        }),
      R("C_EncryptUpdate", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null input that claims 16 bytes during an update.
          Out out;
          return After(StartEncrypt(s), [&] { return s.p->C_EncryptUpdate(s.rw, nullptr, 16, out.bytes, &out.length); });
        }),
      R("C_EncryptFinal", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The final step is called with no encryption started.
          Out out;
          return s.p->C_EncryptFinal(s.rw, out.bytes, &out.length);
        }),
      R("C_EncryptFinal", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartEncrypt(s), [&] { return s.p->C_EncryptFinal(s.rw, nullptr, nullptr); }); }),
      R("C_DecryptInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_DecryptInit(s.rw, nullptr, s.secretKey); }),
      R("C_DecryptInit", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) { return UnknownMechanismInit(s.p->C_DecryptInit, s, s.secretKey); }),
      R("C_DecryptInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // RSA decryption with a handle that was never issued.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_DecryptInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_DecryptInit", "RsaParameterIgnored", CKR_OK,
        [](Sweep& s) {
          // CKM_RSA_PKCS takes no parameter, and the row expects the 16 bytes given to be ignored
          // so that the init succeeds.
          CK_MECHANISM m{CKM_RSA_PKCS, block, sizeof(block)};
          return s.p->C_DecryptInit(s.rw, &m, s.privateKey);
        }),
      R("C_DecryptInit", "PublicKey", CKR_KEY_FUNCTION_NOT_PERMITTED,
        [](Sweep& s) {
          // The public key of the pair is expected not to be allowed to decrypt.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_DecryptInit(s.rw, &m, s.publicKey);
        }),
      R("C_Decrypt", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // Decryption is called with no decryption started.
          Out out;
          return s.p->C_Decrypt(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_Decrypt", "NullLength", CKR_FUNCTION_FAILED,
        [](Sweep& s) { return After(StartDecrypt(s), [&] { return s.p->C_Decrypt(s.rw, block, 16, nullptr, nullptr); }); }),
      R("C_Decrypt", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // During an AES decryption, 16 bytes are claimed from a null pointer.
          Out out;
          return After(StartDecrypt(s), [&] { return s.p->C_Decrypt(s.rw, nullptr, 16, out.bytes, &out.length); });
        }),
      R("C_Decrypt", "RsaHugeInput", CKR_DATA_LEN_RANGE,
        [](Sweep& s) {
          // After passes on a failed init, so the expected CKR_DATA_LEN_RANGE must come from
          // C_Decrypt. An input of 2^40 bytes is far beyond the modulus, and the block behind it
          // is only 16 bytes.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          Out out;
          return After(s.p->C_DecryptInit(s.rw, &m, s.privateKey),
                       [&] { return s.p->C_Decrypt(s.rw, block, kHuge, out.bytes, &out.length); });
        }),
      R("C_DecryptUpdate", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The update is called with no decryption started.
          Out out;
          return s.p->C_DecryptUpdate(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_DecryptUpdate", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null output and a null length pointer during an update.
          return After(StartDecrypt(s), [&] { return s.p->C_DecryptUpdate(s.rw, block, 16, nullptr, nullptr); });
        }),
      R("C_DecryptFinal", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The final step is called with no decryption started.
          Out out;
          return s.p->C_DecryptFinal(s.rw, out.bytes, &out.length);
        }),
      R("C_DecryptFinal", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartDecrypt(s), [&] { return s.p->C_DecryptFinal(s.rw, nullptr, nullptr); }); }),

      // ---- digests ----
      R("C_DigestInit", "NullMechanism", CKR_ARGUMENTS_BAD, [](Sweep& s) { return s.p->C_DigestInit(s.rw, nullptr); }),
      R("C_DigestInit", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // AES-ECB is not a digest, so the digest init refuses it.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          return s.p->C_DigestInit(s.rw, &m);
        }),
      R("C_DigestInit", "ActiveOperationRestarts", CKR_OK,
        [](Sweep& s) { return After(StartDigest(s), [&] { return StartDigest(s); }); }),
      R("C_DigestInit", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) {
          // A valid SHA-256 mechanism on the closed handle.
          CK_MECHANISM m{CKM_SHA256, nullptr, 0};
          return s.p->C_DigestInit(s.closed, &m);
        }),
      R("C_Digest", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // A digest is called with no digest started.
          Out out;
          return s.p->C_Digest(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_Digest", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartDigest(s), [&] { return s.p->C_Digest(s.rw, block, 16, nullptr, nullptr); }); }),
      R("C_Digest", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null input that claims 16 bytes during an active digest.
          Out out;
          return After(StartDigest(s), [&] { return s.p->C_Digest(s.rw, nullptr, 16, out.bytes, &out.length); });
        }),
      R("C_Digest", "ShortOutput", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // A SHA-256 digest is 32 bytes, more than the 4 offered.
          CK_ULONG length = 4;
          return After(StartDigest(s), [&] { return s.p->C_Digest(s.rw, block, 16, small, &length); });
        }),
      R("C_DigestUpdate", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) { return s.p->C_DigestUpdate(s.rw, block, 16); }),
      R("C_DigestUpdate", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartDigest(s), [&] { return s.p->C_DigestUpdate(s.rw, nullptr, 16); }); }),
      R("C_DigestKey", "NoSuchKey", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_DigestKey(s.rw, kNoSuchObject); }),
      R("C_DigestFinal", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The final step is called with no digest started.
          Out out;
          return s.p->C_DigestFinal(s.rw, out.bytes, &out.length);
        }),
      R("C_DigestFinal", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartDigest(s), [&] { return s.p->C_DigestFinal(s.rw, nullptr, nullptr); }); }),

      // ---- signing and verification ----
      R("C_SignInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SignInit(s.rw, nullptr, s.privateKey); }),
      R("C_SignInit", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) { return UnknownMechanismInit(s.p->C_SignInit, s, s.privateKey); }),
      R("C_SignInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Signing with a handle that was never issued.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_SignInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_SignInit", "PublicKey", CKR_KEY_TYPE_INCONSISTENT,
        [](Sweep& s) {
          // The public key is expected to be refused as CKR_KEY_TYPE_INCONSISTENT for signing.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_SignInit(s.rw, &m, s.publicKey);
        }),
      R("C_SignInit", "RsaParameterIgnored", CKR_OK,
        [](Sweep& s) {
          // A hashing RSA sign given a 16-byte parameter it is expected to ignore.
          CK_MECHANISM m{CKM_SHA256_RSA_PKCS, block, sizeof(block)};
          return s.p->C_SignInit(s.rw, &m, s.privateKey);
        }),
      R("C_SignInit", "ActiveOperationRestarts", CKR_OK,
        [](Sweep& s) { return After(StartSign(s), [&] { return StartSign(s); }); }),
      R("C_Sign", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // Signing is called with no signature started.
          Out out;
          return s.p->C_Sign(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_Sign", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartSign(s), [&] { return s.p->C_Sign(s.rw, block, 16, nullptr, nullptr); }); }),
      R("C_Sign", "NullDataWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null input that claims 16 bytes during an active signature.
          Out out;
          return After(StartSign(s), [&] { return s.p->C_Sign(s.rw, nullptr, 16, out.bytes, &out.length); });
        }),
      R("C_Sign", "ShortOutput", CKR_BUFFER_TOO_SMALL,
        [](Sweep& s) {
          // An RSA signature is as long as the modulus, well past the 4 bytes offered.
          CK_ULONG length = 4;
          return After(StartSign(s), [&] { return s.p->C_Sign(s.rw, block, 16, small, &length); });
        }),
      R("C_Sign", "HugeInput", CKR_DATA_LEN_RANGE,
        [](Sweep& s) {
          // 2^40 input bytes for CKM_RSA_PKCS, too long for one block of the key.
          Out out;
          return After(StartSign(s), [&] { return s.p->C_Sign(s.rw, block, kHuge, out.bytes, &out.length); });
        }),
      R("C_SignUpdate", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) { return s.p->C_SignUpdate(s.rw, block, 16); }),
      R("C_SignUpdate", "MultiPartWithA1024BitKey", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) {
          // The data pointer is null, yet the row expects CKR_FUNCTION_NOT_SUPPORTED. The refusal
          // of multi-part signing with this key must therefore come before any argument check.
          return After(StartSign(s, CKM_SHA256_RSA_PKCS), [&] { return s.p->C_SignUpdate(s.rw, nullptr, 16); });
        }),
      R("C_SignFinal", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // The final step is called with no signature started.
          Out out;
          return s.p->C_SignFinal(s.rw, out.bytes, &out.length);
        }),
      R("C_SignFinal", "MultiPartWithA1024BitKey", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) {
          // Null arguments again; the same unsupported answer is expected as for the update.
          return After(StartSign(s, CKM_SHA256_RSA_PKCS), [&] { return s.p->C_SignFinal(s.rw, nullptr, nullptr); });
        }),
      R("C_SignRecoverInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SignRecoverInit(s.rw, nullptr, s.privateKey); }),
      R("C_SignRecoverInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Sign-recover with a handle that was never issued.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_SignRecoverInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_SignRecover", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // Sign-recover is called without its init.
          Out out;
          return s.p->C_SignRecover(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_SignRecover", "KeyWithoutSignRecover", CKR_KEY_FUNCTION_NOT_PERMITTED,
        [](Sweep& s) {
          // After passes on the init's own failure, so CKR_KEY_FUNCTION_NOT_PERMITTED may come
          // either from C_SignRecoverInit or from C_SignRecover.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return After(s.p->C_SignRecoverInit(s.rw, &m, s.privateKey),
                       [&] { return s.p->C_SignRecover(s.rw, block, 16, nullptr, nullptr); });
        }),
      R("C_VerifyInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_VerifyInit(s.rw, nullptr, s.publicKey); }),
      R("C_VerifyInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Verification with a handle that was never issued.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_VerifyInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_VerifyInit", "UnknownMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) { return UnknownMechanismInit(s.p->C_VerifyInit, s, s.publicKey); }),
      R("C_Verify", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) { return s.p->C_Verify(s.rw, block, 16, block, 16); }),
      R("C_Verify", "NullSignatureWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return After(StartVerify(s), [&] { return s.p->C_Verify(s.rw, block, 16, nullptr, 128); }); }),
      R("C_Verify", "ShortSignature", CKR_FUNCTION_FAILED,
        [](Sweep& s) { return After(StartVerify(s), [&] { return s.p->C_Verify(s.rw, block, 16, block, 16); }); }),
      R("C_Verify", "WrongSignature", CKR_SIGNATURE_INVALID,
        [](Sweep& s) {
          // 128 zero bytes, the length of a signature from a 1024-bit key. The length passes, and
          // the check of the content fails.
          static unsigned char signature[128] = {};
          return After(StartVerify(s), [&] { return s.p->C_Verify(s.rw, block, 16, signature, 128); });
        }),
      R("C_VerifyUpdate", "NullData", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_VerifyUpdate(s.rw, nullptr, kHuge); }),
      R("C_VerifyFinal", "NullSignature", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_VerifyFinal(s.rw, nullptr, kHuge); }),
      R("C_VerifyRecoverInit", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_VerifyRecoverInit(s.rw, nullptr, s.publicKey); }),
      R("C_VerifyRecoverInit", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Verify-recover with a handle that was never issued.
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          return s.p->C_VerifyRecoverInit(s.rw, &m, kNoSuchObject);
        }),
      R("C_VerifyRecover", "NotStarted", CKR_OPERATION_NOT_INITIALIZED,
        [](Sweep& s) {
          // Verify-recover is called without its init.
          Out out;
          return s.p->C_VerifyRecover(s.rw, block, 16, out.bytes, &out.length);
        }),
      R("C_VerifyRecover", "KeyWithoutVerifyRecover", CKR_KEY_FUNCTION_NOT_PERMITTED,
        [](Sweep& s) {
          CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
          // As with sign-recover, the expected refusal may come from the init or from the call,
          // because After hands on the first failure.
          static unsigned char signature[128] = {};
          return After(s.p->C_VerifyRecoverInit(s.rw, &m, s.publicKey),
                       [&] { return s.p->C_VerifyRecover(s.rw, signature, 128, nullptr, nullptr); });
        }),
      R("C_DigestEncryptUpdate", "NullArguments", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_DigestEncryptUpdate(s.rw, nullptr, kHuge, nullptr, nullptr); }),
      R("C_DecryptDigestUpdate", "NullArguments", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_DecryptDigestUpdate(s.rw, nullptr, kHuge, nullptr, nullptr); }),
      R("C_SignEncryptUpdate", "NullArguments", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_SignEncryptUpdate(s.rw, nullptr, kHuge, nullptr, nullptr); }),
      R("C_DecryptVerifyUpdate", "NullArguments", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_DecryptVerifyUpdate(s.rw, nullptr, kHuge, nullptr, nullptr); }),

      // ---- keys ----
      R("C_GenerateKey", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null mechanism with no template.
          CK_OBJECT_HANDLE o;
          return s.p->C_GenerateKey(s.rw, nullptr, nullptr, 0, &o);
        }),
      R("C_GenerateKey", "NullTemplateWithCount", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // AES key generation with a null template that claims 3 entries.
          CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
          CK_OBJECT_HANDLE o;
          return s.p->C_GenerateKey(s.rw, &m, nullptr, 3, &o);
        }),
      R("C_GenerateKey", "NullHandle", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A complete DES template, so only the null handle pointer is refused.
          CK_MECHANISM m{CKM_DES_KEY_GEN, nullptr, 0};
          CK_KEY_TYPE type = CKK_DES;
          CK_ATTRIBUTE t[] = {{CKA_KEY_TYPE, &type, sizeof(type)}};
          return s.p->C_GenerateKey(s.rw, &m, t, 1, nullptr);
        }),
      R("C_GenerateKey", "AesWithoutKeyType", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // The CKA_VALUE_LEN value is a null pointer and there is no CKA_KEY_TYPE. The row
          // expects CKR_MECHANISM_INVALID.
          CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
          CK_ATTRIBUTE t[] = {{CKA_VALUE_LEN, nullptr, sizeof(CK_ULONG)}};
          CK_OBJECT_HANDLE o;
          return s.p->C_GenerateKey(s.rw, &m, t, 1, &o);
        }),
      R("C_GenerateKey", "DesParameterIgnored", CKR_OK,
        [](Sweep& s) {
          // DES key generation takes no parameter, and the 16 bytes given are expected to be
          // ignored. With no CKA_TOKEN in the template, the new key is a session object of rw.
          CK_MECHANISM m{CKM_DES_KEY_GEN, block, sizeof(block)};
          CK_KEY_TYPE type = CKK_DES;
          CK_ATTRIBUTE t[] = {{CKA_KEY_TYPE, &type, sizeof(type)}};
          CK_OBJECT_HANDLE o;
          return s.p->C_GenerateKey(s.rw, &m, t, 1, &o);
        }),
      R("C_GenerateKey", "TokenKeyInReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) {
          // The same DES template asked to be a token object on ro.
          CK_MECHANISM m{CKM_DES_KEY_GEN, nullptr, 0};
          CK_KEY_TYPE type = CKK_DES;
          CK_ATTRIBUTE t[] = {{CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_TOKEN, &True, 1}};
          CK_OBJECT_HANDLE o;
          return s.p->C_GenerateKey(s.ro, &m, t, 2, &o);
        }),
      R("C_GenerateKeyPair", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null mechanism with both templates empty.
          CK_OBJECT_HANDLE a, b;
          return s.p->C_GenerateKeyPair(s.rw, nullptr, nullptr, 0, nullptr, 0, &a, &b);
        }),
      R("C_GenerateKeyPair", "NullTemplatesWithCounts", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Both templates are null while each claims 3 entries.
          CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
          CK_OBJECT_HANDLE a, b;
          return s.p->C_GenerateKeyPair(s.rw, &m, nullptr, 3, nullptr, 3, &a, &b);
        }),
      R("C_GenerateKeyPair", "NullHandles", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // One template serves as both the public and the private template; only the null
          // out-handles are wrong.
          CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
          CK_ATTRIBUTE t[] = {{CKA_TOKEN, &True, 1}};
          return s.p->C_GenerateKeyPair(s.rw, &m, t, 1, t, 1, nullptr, nullptr);
        }),
      R("C_GenerateKeyPair", "OtherMechanism", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // AES key generation is not a key-pair mechanism, so the pair entry refuses it.
          CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
          CK_OBJECT_HANDLE a, b;
          CK_ATTRIBUTE t[] = {{CKA_TOKEN, &True, 1}};
          return s.p->C_GenerateKeyPair(s.rw, &m, t, 1, t, 1, &a, &b);
        }),
      R("C_GenerateKeyPair", "NullValueWithLength", CKR_ATTRIBUTE_VALUE_INVALID,
        [](Sweep& s) {
          // CKA_MODULUS_BITS claims the size of a CK_ULONG but points nowhere. The row expects
          // CKR_ATTRIBUTE_VALUE_INVALID.
          CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
          CK_ATTRIBUTE t[] = {{CKA_MODULUS_BITS, nullptr, sizeof(CK_ULONG)}};
          CK_OBJECT_HANDLE a, b;
          return s.p->C_GenerateKeyPair(s.rw, &m, t, 1, t, 1, &a, &b);
        }),
      R("C_GenerateKeyPair", "TokenPairInReadOnlySession", CKR_SESSION_READ_ONLY,
        [](Sweep& s) {
          // A complete 1024-bit RSA request with exponent 65537 and token objects on both halves.
          // Nothing is wrong but the read-only session ro.
          CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
          CK_ULONG bits = 1024;
          CK_BYTE exponent[] = {0x01, 0x00, 0x01};
          CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &True, 1}, {CKA_ENCRYPT, &True, 1}, {CKA_VERIFY, &True, 1},
                                {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
          CK_ATTRIBUTE pri[] = {{CKA_TOKEN, &True, 1}, {CKA_SIGN, &True, 1}, {CKA_PRIVATE, &True, 1}};
          CK_OBJECT_HANDLE a, b;
          return s.p->C_GenerateKeyPair(s.ro, &m, pub, 5, pri, 3, &a, &b);
        }),
      R("C_WrapKey", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null mechanism while both key handles are valid.
          Out out;
          return s.p->C_WrapKey(s.rw, nullptr, s.secretKey, s.secretKey, out.bytes, &out.length);
        }),
      R("C_WrapKey", "NoSuchWrappingKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Wrapping with a handle that was never issued as the wrapping key.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          Out out;
          return s.p->C_WrapKey(s.rw, &m, kNoSuchObject, s.secretKey, out.bytes, &out.length);
        }),
      R("C_WrapKey", "NoSuchKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Wrapping a handle that was never issued; the wrapping key is valid.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          Out out;
          return s.p->C_WrapKey(s.rw, &m, s.secretKey, kNoSuchObject, out.bytes, &out.length);
        }),
      R("C_WrapKey", "NullLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // Both the output buffer and the length pointer are null.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          return s.p->C_WrapKey(s.rw, &m, s.secretKey, s.secretKey, nullptr, nullptr);
        }),
      R("C_UnwrapKey", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null mechanism on the unwrap path.
          CK_OBJECT_HANDLE o;
          return s.p->C_UnwrapKey(s.rw, nullptr, s.secretKey, block, 16, nullptr, 0, &o);
        }),
      R("C_UnwrapKey", "NullWrappedWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null wrapped key that claims 16 bytes.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          CK_OBJECT_HANDLE o;
          return s.p->C_UnwrapKey(s.rw, &m, s.secretKey, nullptr, 16, nullptr, 0, &o);
        }),
      R("C_UnwrapKey", "HugeWrappedLength", CKR_WRAPPED_KEY_LEN_RANGE,
        [](Sweep& s) {
          // A full secret AES template, so only the claimed wrapped length of 2^40 is wrong. It is
          // expected to be refused as CKR_WRAPPED_KEY_LEN_RANGE.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
          CK_KEY_TYPE aes = CKK_AES;
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &aes, sizeof(aes)}};
          CK_OBJECT_HANDLE o;
          return s.p->C_UnwrapKey(s.rw, &m, s.secretKey, block, kHuge, t, 2, &o);
        }),
      R("C_UnwrapKey", "NoSuchUnwrappingKey", CKR_KEY_HANDLE_INVALID,
        [](Sweep& s) {
          // Unwrapping with a handle that was never issued.
          CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
          CK_OBJECT_HANDLE o;
          return s.p->C_UnwrapKey(s.rw, &m, kNoSuchObject, block, 16, nullptr, 0, &o);
        }),
      R("C_DeriveKey", "NullMechanism", CKR_ARGUMENTS_BAD,
        [](Sweep& s) {
          // A null mechanism on the derive path.
          CK_OBJECT_HANDLE o;
          return s.p->C_DeriveKey(s.rw, nullptr, s.secretKey, nullptr, 0, &o);
        }),
      R("C_DeriveKey", "AesEcbEncryptDataNotOffered", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // A well-formed 16-byte derivation parameter. The row expects CKM_AES_ECB_ENCRYPT_DATA
          // to be refused as not offered.
          CK_KEY_DERIVATION_STRING_DATA data{block, 16};
          CK_MECHANISM m{CKM_AES_ECB_ENCRYPT_DATA, &data, sizeof(data)};
          CK_OBJECT_HANDLE o;
          return s.p->C_DeriveKey(s.rw, &m, s.secretKey, nullptr, 0, &o);
        }),
      R("C_DeriveKey", "MissingParameter", CKR_MECHANISM_PARAM_INVALID,
        [](Sweep& s) {
          // The same mechanism with no parameter is expected to answer
          // CKR_MECHANISM_PARAM_INVALID, not CKR_MECHANISM_INVALID as above.
          CK_MECHANISM m{CKM_AES_ECB_ENCRYPT_DATA, nullptr, 0};
          CK_OBJECT_HANDLE o;
          return s.p->C_DeriveKey(s.rw, &m, s.secretKey, nullptr, 0, &o);
        }),
      R("C_DeriveKey", "NullDataInParameter", CKR_MECHANISM_PARAM_INVALID,
        [](Sweep& s) {
          // The parameter is present but its pData is null while ulLen is 16.
          CK_KEY_DERIVATION_STRING_DATA data{nullptr, 16};
          CK_MECHANISM m{CKM_AES_ECB_ENCRYPT_DATA, &data, sizeof(data)};
          CK_OBJECT_HANDLE o;
          return s.p->C_DeriveKey(s.rw, &m, s.secretKey, nullptr, 0, &o);
        }),
      R("C_DeriveKey", "HugeDataNotOffered", CKR_MECHANISM_INVALID,
        [](Sweep& s) {
          // A valid data pointer with a length of 2^40. The row expects the same
          // CKR_MECHANISM_INVALID as the well-formed request, so the mechanism is refused before
          // that length is used.
          CK_KEY_DERIVATION_STRING_DATA data{block, kHuge};
          CK_MECHANISM m{CKM_AES_ECB_ENCRYPT_DATA, &data, sizeof(data)};
          CK_OBJECT_HANDLE o;
          return s.p->C_DeriveKey(s.rw, &m, s.secretKey, nullptr, 0, &o);
        }),

      // ---- random numbers and parallel functions ----
      R("C_SeedRandom", "NullSeedWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_SeedRandom(s.rw, nullptr, 16); }),
      R("C_SeedRandom", "ClosedSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_SeedRandom(s.closed, block, 16); }),
      R("C_GenerateRandom", "NullOutputWithLength", CKR_ARGUMENTS_BAD,
        [](Sweep& s) { return s.p->C_GenerateRandom(s.rw, nullptr, 16); }),
      R("C_GenerateRandom", "ZeroLength", CKR_OK, [](Sweep& s) { return s.p->C_GenerateRandom(s.rw, block, 0); }),
      R("C_GenerateRandom", "NoSuchSession", CKR_SESSION_HANDLE_INVALID,
        [](Sweep& s) { return s.p->C_GenerateRandom(kNoSuchSession, block, 16); }),
      R("C_GetFunctionStatus", "NoSuchSession", CKR_FUNCTION_NOT_PARALLEL,
        [](Sweep& s) { return s.p->C_GetFunctionStatus(kNoSuchSession); }),
      R("C_CancelFunction", "NoSuchSession", CKR_FUNCTION_NOT_PARALLEL,
        [](Sweep& s) { return s.p->C_CancelFunction(kNoSuchSession); }),
      R("C_WaitForSlotEvent", "DontBlockNullSlot", CKR_FUNCTION_NOT_SUPPORTED,
        [](Sweep& s) { return s.p->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); }),
  };
}

}  // namespace sweep
