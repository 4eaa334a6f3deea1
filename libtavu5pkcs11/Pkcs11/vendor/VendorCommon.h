// Pieces the vendor entries share: the card connection a slot entry opens for
// itself, the session look-up, the tries-left answer of the PIN entries and
// exit lines in the other frame style.
#pragma once

#include <string>

#include "EntryFrame.h"
#include "PcscApi.h"
#include "Session.h"
#include "SessionLookup.h"
#include "TokenState.h"

// A connection an entry opens to its slot's card. It is released on every
// path (pcsc-lite limits the handles of a context) and the reader's handle
// table is given back as the entry found it.
class SlotConnection {
 public:
  explicit SlotConnection(CK_SLOT_ID slot) : slot_(slot) {}
  ~SlotConnection() { Release(); }
  SlotConnection(const SlotConnection&) = delete;
  SlotConnection& operator=(const SlotConnection&) = delete;

  // Whether the reader connected; Handle() may still be 0.
  bool Open();
  SCARDHANDLE Handle() const { return handle_; }
  // Takes the reader's current handle of the slot as this connection's: the
  // initialisations reconnect under the entry's feet.
  void Follow();
  // Releases the connection and connects again; the new handle or 0.
  SCARDHANDLE Reconnect();
  // Someone else (a facade in its releasing mode) has let the handle go.
  void Forget();
  void Release();

 private:
  void Restore();

  CK_SLOT_ID slot_;
  SCARDHANDLE handle_ = 0;
  SCARDHANDLE previous_ = 0;
  bool open_ = false;
};

// The session of an entry that changes the token: a session on one of the
// module's slots whose state allows a change.
constexpr SessionLookup kModifyLookup{"Cryptoki not Initialized", true, false, kObjectAccessModify};

// The answer of a failed VERIFY of C_VEXA_Login and C_VEXA_UnblockUserPIN: the
// tries left (1 to 14) for a wrong PIN, CKR_PIN_LOCKED, -15 as it comes, or
// CKR_DEVICE_ERROR.
CK_RV TriesLeftResult(int verifyResult);

