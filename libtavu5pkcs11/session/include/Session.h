// Sessions: the record of one application's conversation with the token in
// one slot, the one process-wide session list and the HEC_* list layer under
// the session entries. Every session of a slot carries the slot's log-in (none,
// the user's or the security officer's), each in the state of its own kind.
#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardConnection.h"
#include "Cipher.h"
#include "Object.h"
#include "PcscApi.h"

// The active digest mechanism of a session (0 = none).
struct CK_SESSION_DATA {
  CK_MECHANISM_TYPE Mechanism = 0;
};

// How sure a call must be that its session's card is still in the reader.
enum class CardCheck {
  // PC/SC is asked now: every call that reaches the card, and the calls that
  // change a session's state.
  Now,
  // What PC/SC told this process about the reader less than
  // kHostCallCardCheck ago will do: calls that run on the host only (digests,
  // random bytes, ciphers with session keys, the attributes of session
  // objects, the session's information), whose answer the card does not
  // change. They see a card pulled within that time, no later than the slot
  // state a reader without card events reports (pcscd polls those readers
  // every 400 ms).
  Recent,
};
constexpr std::chrono::milliseconds kHostCallCardCheck{100};

// The card connection a session made when it was opened. Released exactly
// once: by Release, or when its owner goes.
class SessionConnection {
 public:
  SessionConnection() = default;
  ~SessionConnection();
  SessionConnection(const SessionConnection&) = delete;
  SessionConnection& operator=(const SessionConnection&) = delete;

  // Takes over a connection just made to the card in the slot's reader.
  void Adopt(CardConnection connection);
  // Disconnects with SCARD_LEAVE_CARD; false when PC/SC refused (the handle
  // is forgotten either way).
  bool Release();
  SCARDHANDLE Handle() const { return connection_.Handle(); }
  // Whether the card this connection was made to has left the reader (also
  // when another card sits there now, or the reader was unplugged). Sends no
  // command and never waits, not even for a transaction.
  bool CardGone(CardCheck check = CardCheck::Now) const;
  // Has the card forget its security state (the PINs verified on it) and
  // keeps the connection; false when PC/SC refused.
  bool ResetCard();

  // At unload the PC/SC client may already be gone: connections are left to
  // the process's end instead of being released.
  static void ForgetAllOnUnload();

 private:
  CardConnection connection_;
  // The reader and its card event count when the connection was made.
  std::string reader_;
  uint32_t events_ = 0;
};

struct CK_SESSION_OBJECT {
  CK_SESSION_OBJECT() = default;
  ~CK_SESSION_OBJECT();
  CK_SESSION_OBJECT(const CK_SESSION_OBJECT&) = delete;
  CK_SESSION_OBJECT& operator=(const CK_SESSION_OBJECT&) = delete;

  CK_SESSION_INFO SessionInfo{};
  CCK_Object_List ObjectList;
  CK_SESSION_DATA DigestData;
  SessionConnection cardHandle;
  CK_ULONG SecretKeyLength = 0;
  std::unique_ptr<unsigned char[]> SignData;
  CK_ULONG SignDataLength = 0;
  CK_SESSION_HANDLE hSession = 0;
  std::unique_ptr<CK_ATTRIBUTE[]> FindTemplate;
  // The copied values FindTemplate's entries point into.
  std::vector<std::vector<unsigned char>> FindValues;
  CK_ULONG FindTemplateCount = 0;
  CK_ULONG FindCount = 0;
  uint8_t IsFindActive = 0;
  uint8_t IsEncryptActive = 0;
  CK_MECHANISM_TYPE Mechanism = 0;
  uint8_t IsEncryptKeyOnToken = 0;
  uint8_t IsDecryptKeyOnToken = 0;
  uint8_t IsSignKeyOnToken = 0;
  uint8_t IsVerifyKeyOnToken = 0;
  uint8_t IsDecryptActive = 0;
  CK_MECHANISM_TYPE DecryptMechanism = 0;
  uint8_t IsSignActive = 0;
  uint8_t IsVerifyActive = 0;
  // The session's operation state; it has this one owner.
  std::unique_ptr<CipherClass> pCipher;
  uint16_t TokenVersion = 0;
  // Signing and verification keep their own mechanism and key, so another
  // operation's Init cannot redirect them.
  CK_MECHANISM_TYPE SignMechanism = 0;
  CK_MECHANISM_TYPE VerifyMechanism = 0;
  uint8_t SignKeyId = 0;
  // The key handle each operation was started with: its card operations use
  // the key only while the handle still names it.
  CK_OBJECT_HANDLE SignKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE EncryptKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE DecryptKey = CK_INVALID_HANDLE;
  // Multi-part signing hashes as the parts come.
  MdCtxPtr SignDigest;
  // Multi-part *_CBC_PAD decryption holds back the last block (it carries
  // the padding) until the next part or the final call; wiped when used.
  unsigned char DecryptHeldBlock[16] = {};
  uint8_t DecryptHeldLength = 0;
};

struct CK_SESSION_NODE {
  CK_SESSION_NODE() = default;
  ~CK_SESSION_NODE();
  CK_SESSION_NODE(const CK_SESSION_NODE&) = delete;
  CK_SESSION_NODE& operator=(const CK_SESSION_NODE&) = delete;

  CK_SESSION_OBJECT* session = nullptr;
  CK_SESSION_NODE* next = nullptr;
};

// Singly linked, newest first; the list owns its nodes and their sessions.
class CCK_Session_List {
 public:
  CCK_Session_List() = default;
  virtual ~CCK_Session_List();
  CCK_Session_List(const CCK_Session_List&) = delete;
  CCK_Session_List& operator=(const CCK_Session_List&) = delete;

  void Add(CK_SESSION_OBJECT* session);
  CK_RV Remove(CK_SESSION_OBJECT* session);
  // Unlinks the session without destroying it; null when it is not listed.
  CK_SESSION_OBJECT* Detach(CK_SESSION_OBJECT* session);
  void EmptyList();

  CK_SESSION_NODE* head = nullptr;
};

extern CCK_Session_List g_SessionList;
extern CCK_Session_List* pSessionList;
// Sessions end with their card: once the card a slot's session was opened on
// has left the reader (also when another card sits there now), every session
// of the slot moves here. No call finds them any more, except C_CloseSession
// and C_CloseAllSessions, which free them; their card connections are
// already released.
extern CCK_Session_List g_ClosedSessions;
// The last session handle given out; never reset within a process, so handles
// never repeat.
extern CK_ULONG ctrSessionID;

// Puts the module's own state back as a process finds it when it loads the
// module: each slot's token state, PIN and slot cache seen, its token objects
// and what their last load read, the object and session handles from the
// first again, the slot cache untrusted until written, the log switch read
// again. For programs that run the module as many processes one after the
// other (the fuzz targets); the module never calls it. False, and nothing
// done, while the module is initialised or a session is left.
bool ForgetProcessState();

CK_RV HEC_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR phSession, uint8_t isNewToken);
CK_RV HEC_CloseSession(CK_SESSION_HANDLE hSession);
// Closes each session of the slot through the caller's close entry, so every
// close writes the same log frame as one the application asks for.
CK_RV HEC_CloseAllSessions(CK_SLOT_ID slotID, CK_RV (*closeSession)(CK_SESSION_HANDLE));
CK_RV HEC_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo, CardCheck check = CardCheck::Now);
CK_RV HEC_GetSessionInfo(CK_SESSION_OBJECT* session, CK_SESSION_INFO_PTR pInfo);
CK_SESSION_OBJECT* HEC_GetSessionObject(CK_SESSION_HANDLE hSession, CardCheck check = CardCheck::Now);
// The open session of the handle as last known, its card not checked (no
// PC/SC call, no change): for a call to choose how it checks it.
const CK_SESSION_OBJECT* HEC_PeekSessionObject(CK_SESSION_HANDLE hSession);
CK_RV HEC_GetSessionData(CK_SESSION_HANDLE hSession, CK_SESSION_DATA** data);
CK_RV HEC_GetSessionHandle(CK_SESSION_HANDLE hSession, SCARDHANDLE* card);
CK_RV HEC_Logout(CK_SESSION_HANDLE hSession);
CK_RV HEC_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
CK_ULONG HEC_GetSessionCount(CK_SLOT_ID slotID);
// Whether no other open session shares the session's slot (its card is not
// asked).
bool HEC_IsLastOfSlot(const CK_SESSION_OBJECT& session);
CK_ULONG HEC_GetRwSessionCount(CK_SLOT_ID slotID);
CK_RV HEC_GenerateSessionID(unsigned char* buffer, CK_ULONG length);
int HEC_IsSessionIDUsed(const unsigned char* buffer, CK_ULONG length);

// Who is logged in on a slot. The slot shares it; each session tells it in
// the state of its own kind (read-only or read/write).
enum class SlotLogIn { None, User, SecurityOfficer };
// The state of a session of the kind under the log-in. The officer has no
// read-only state (a read-only session keeps the officer out): such a session
// would have no rights.
CK_STATE StateUnder(SlotLogIn logIn, bool readWrite);
// The log-in a session's state tells.
SlotLogIn LogInOf(CK_STATE state);
// Gives every session of the slot the log-in, each in the state of its kind.
void SetSlotLogIn(CK_SLOT_ID slotID, SlotLogIn logIn);

// Whether the session holds the log-in now. Asked once the call's facade read
// the card's flags, in the transaction that carries the call's writes or PIN
// commands: a log-in another process ended there (a PIN changed, set or
// unblocked, the token initialised) has then returned the slot's sessions to
// their public state, and the call must act on no log-in.
bool HoldsLogIn(CK_SESSION_OBJECT& session, SlotLogIn logIn);

// This process ends its log-in on the slot itself (C_Logout, the close of its
// last session of the slot, C_Finalize): the log-in flags and the kept PIN go,
// every session of the slot returns to its public state, and the card,
// through the session's connection, forgets the PINs verified on it, so that
// no client of the reader acts on the log-in once its owner ended it. The
// card is reset only where this process still held a log-in; other processes
// logged in on it present their own kept PIN again.
void EndOwnLogIn(CK_SESSION_OBJECT& session);
// C_Finalize's share of it: each slot's log-in, through one of its sessions.
void EndOwnLogIns();

// Every session of a slot whose log-in the module ended returns to its
// public state, as C_Logout leaves it: the slot's log-in ends when the card
// changed under it (another process changed, set or unblocked the PIN or
// initialised the token, or the card left), and a session must never tell a
// log-in its calls no longer act on. Run wherever a session is found.
void SettleSlotLogIn(CK_SLOT_ID slotID);

// Closes every session of the slot (see g_ClosedSessions) when the card one
// of them was opened on has gone; true when it did. The session's own
// HEC_GetSessionObject and HEC_GetSessionInfo check their session's card.
bool CloseSessionsOfGoneCard(CK_SLOT_ID slotID);
// Frees a session closed with its card; false when the handle names none.
bool FreeClosedSession(CK_SESSION_HANDLE hSession);
// Frees the slot's sessions closed with their card; how many there were.
unsigned FreeClosedSessions(CK_SLOT_ID slotID);
