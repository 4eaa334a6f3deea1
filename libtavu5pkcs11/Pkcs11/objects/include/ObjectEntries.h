// What the object entries (search, attribute access, destruction, creation,
// modification) share: which objects a session can see and how one is
// dropped.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "EntryFrame.h"
#include "Object.h"
#include "ObjectAttributes.h"
#include "Session.h"
#include "SessionLookup.h"

class Tavu5TokenClass;

namespace objects {

// Where a visible object is listed: in the object list of a session open on
// the same slot (owner set) or in the slot's token object list (owner null).
struct Found {
  CK_OBJECT* object = nullptr;
  CK_SESSION_OBJECT* owner = nullptr;
  CCK_Object_List* list = nullptr;
};

// An exit of a token path of creation or modification: the result and the
// text of its exit line.
struct Outcome {
  CK_RV rv;
  const char* text;
};
constexpr Outcome kDone{CKR_OK, nullptr};

// A private object is seen only by a session of the user's log-in: a public
// session and the security officer's see public objects alone.
bool IsHidden(const CK_OBJECT& object, const CK_SESSION_OBJECT& session);

// Looks the handle up in the lists a session can see, sessions of its slot
// first (head of the session list first), then the slot's token objects.
// Hidden objects are not found.
Found FindVisible(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle);

// The session check that loading a slot's token objects asks for.
CK_RV SessionCheck(CK_SESSION_HANDLE hSession);

// The check of an entry about to act on the card through a held handle of a
// token object, over the facade it built for the session
// (RefreshHeldTokenObjects): the slot's objects are read again only where
// another process changed them. The entry looks its handle up again after
// it: an object the card no longer holds has gone with its handle.
CK_RV RefreshHeld(const CK_SESSION_OBJECT& session, Tavu5TokenClass& facade);

// The check of an entry that reads a held handle of a token object on the
// host: while what this process last read of the card shows a change it has
// not judged its objects by (TokenObjectsInDoubt), the card is read as
// RefreshHeld does; otherwise nothing is sent. CKR_OK, or the load's error.
// The entry looks its handle up again after it.
CK_RV JudgeBeforeRead(CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle);

// The key material of a secret or private key: CKA_VALUE and the private RSA
// components. It never leaves the module for a sensitive or unextractable
// key and does not stay in memory once the key is on the token.
bool IsSecretComponent(CK_ATTRIBUTE_TYPE type);

// Whether a template entry has a null value with a non-zero length (a caller
// error the entries refuse with CKR_ARGUMENTS_BAD).
bool HasDanglingValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

// Whether a template entry is longer than a card file can hold; the entries
// that copy values refuse it (CKR_ATTRIBUTE_VALUE_INVALID) before any copy or
// log dump.
bool HasOverlongValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

// Drops the object from its list and frees it: its handle answers as
// invalid from then on and never comes back.
void Discard(const Found& found);

}  // namespace objects
