// What the main window's polling decides without a window: whether a pass
// found a change, and the rebuild of the 16 slot records from the token
// module, which keeps the sessions, log-ins and kept PINs of tokens found
// again by serial number and logs a moved token in again on its new slot.
#pragma once

#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "SlotRecord.h"

class Tavu5Cryptoki;

namespace tolmar::slots {

// The counts of one pass against the counts the window last showed, and
// whether a card went or came in a slot since the window last looked at it
// (the polling module's slot events): CardsChanged, with the counts as they
// were, when one card took another's place between two passes.
enum class PassOutcome { NoChange, NoReader, Changed, CardsChanged };
PassOutcome DecidePass(CK_ULONG slots, CK_ULONG tokens, CK_ULONG knownSlots, CK_ULONG knownTokens,
                       bool cardEvents = false);

// Closes the kept sessions whose log-in the token module no longer reports
// as verified (the record is marked logged out and its kept PIN wiped) and
// marks the others logged in.
void CheckKeptSessions(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM* records);

// The record of one slot as the token module reports it now, with empty
// session fields.
STRUCT_TOLMAR_TREE_ITEM ReadSlot(Tavu5Cryptoki& cryptoki, CK_SLOT_ID slot);

// Whether the User PIN of the session is no longer verified: the User was
// logged out behind the window's back. A failed call throws
// tolmar::ModuleFailure(rv, context).
bool IsAutoLoggedOut(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& context);
// IsAutoLoggedOut, throwing tolmar::AutomaticLogOut(context) when true.
void CheckLoggedIn(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& context);

// Whether the log-in of the record's session is over, by its PIN status:
// the module knows the session no longer (EndsLogIn), or no longer counts
// the PIN as verified (as when it has seen the card go).
bool IsLogInOver(Tavu5Cryptoki& cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record);

// Closes the record's session. The handle is dropped once closed, or when
// the module answers that it knows it no longer (EndsLogIn), which the
// result tells; another failure keeps it for the next log-in.
bool CloseRecordSession(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record);

// The record's log-in is over (the User found logged out automatically, or
// its session gone): the User is logged out where the record says logged in
// (the answer not read), the kept PIN wiped and the session closed. True
// when the module knew the session no longer at the close. A module may
// also close a session it closed itself with its card without a word, so
// the answer does not tell whether the card stayed.
bool EndLogIn(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record);

// The record's slot as the token module reports it now (ReadSlot): a token
// put back or another in its place shows as it is. The tree item and the
// session fields stay.
void ReadSlotAgain(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record);

// Whether the token module no longer knows the session as one of a card in
// its reader (EndsLogIn of its session information): the card it was opened
// on has left, whether it came back since or another came in its place. The
// module asks PC/SC only; no command reaches the card.
bool IsSessionGone(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session);

// What a second look at a record found.
enum class SecondLook {
  Unchanged,
  LogInOver,     // the record's log-in ended with its card
  TokenChanged,  // the record now describes another token, or its session went
};

// The look at a record once polling resumes after a pause, during which a
// card can go and come back unseen by the counts. A record with a session
// asks whether it lives, and nothing else; one gone with its card ends the
// log-in (EndLogIn) and the slot is read again (ReadSlotAgain). A record
// without one is read again only when `readToken` is set, and taken when
// the slot holds another token (serial number, label or state differ).
SecondLook LookAgain(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, bool readToken);

// What a look at a slot whose card went or came found, before anything of
// the record changes: the slot as the token module reports it now, whether
// the record's session went with its card, and whether either changed what
// the record says (another token, or the same one put back without the
// session it had).
struct CardLook {
  STRUCT_TOLMAR_TREE_ITEM inReader;
  bool sessionGone = false;
  bool changed = false;
};
// Asks the module whether the record's session lives (no card command) and
// reads the slot (ReadSlot).
CardLook LookAtCard(Tavu5Cryptoki& cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record);
// A changed look taken into the record: a session on the card that went
// ends with its log-in (EndLogIn), and the record describes the slot as the
// look read it; the tree item stays. Whether a log-in ended.
bool TakeCardLook(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, const CardLook& look);

// Opens a session on the record's slot for a command that is to send a PIN
// or write to the token the record names (the one its dialog named), and
// first checks that the card in the reader holds that token, by serial
// number: another token there, or a card the module does not know as one,
// sets `otherToken`, and the session is closed again before anything
// reaches the card. Only a session on the named token goes into the record.
// The module's result of the open or of the token information.
CK_RV OpenSessionOnNamedToken(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, bool& otherToken);

// Whether a record holds a serial number that names a token: its token
// information was read. Only such records are matched by serial number.
bool HasSerial(const STRUCT_TOLMAR_TREE_ITEM& record);

// The old record (of 16) holding the same token as `record`; -1 when none.
int FindCarriedRecord(const STRUCT_TOLMAR_TREE_ITEM& record, const STRUCT_TOLMAR_TREE_ITEM* old);

// Carries session, log-in flag and kept PIN of the old record over; a
// logged-in token that moved to another slot gets a new session there and
// is logged in again with the kept PIN.
void CarryOver(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM& record, const STRUCT_TOLMAR_TREE_ITEM& old);

struct RebuildResult {
  CK_RV rv = CKR_OK;                  // of the token module's slot list
  std::vector<CK_SLOT_ID> slotList;   // the token module's slots
  size_t recordCount = 0;             // records filled (at most 16)
};

// Rebuilds `records` (already reset) for `pollSlotCount` slots from the
// token module; `old` are the records before the rebuild, after
// CheckKeptSessions. On a failed slot list the records stay reset and the
// old sessions are dropped unclosed. Slots beyond the 16th get no record.
RebuildResult BuildRecords(Tavu5Cryptoki& cryptoki, STRUCT_TOLMAR_TREE_ITEM* records,
                           const STRUCT_TOLMAR_TREE_ITEM* old, CK_ULONG pollSlotCount);

}  // namespace tolmar::slots
