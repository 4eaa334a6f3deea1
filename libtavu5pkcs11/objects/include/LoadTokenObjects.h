// Token objects of a slot: the PKCS#15 directory records of the card turned
// into objects of the slot's token object list (g_ObjectList), with a fixed
// attribute set per object class, and the rule that decides when a slot's
// objects must be read from the card again.
#pragma once

#include <p11-kit/pkcs11.h>

#include "Object.h"

class Tavu5TokenClass;
class TokenSecretKeyClass;

// How the load checks the session it runs for (the session layer supplies
// it): CKR_OK for an open session whose information can be read,
// CKR_SESSION_HANDLE_INVALID when the handle names no session, or the error
// reading its information gave.
using TokenObjectSessionCheck = CK_RV (*)(CK_SESSION_HANDLE hSession);

// The attributes a load gives the token secret key that record `record` of
// the secret key directory holds, as `rec` reads it; also those of a key
// this process has just recorded there, so that it works at once and is
// judged on them.
CCK_Attribute_List SecretKeyAttributes(const TokenSecretKeyClass& rec, int record);

// Replaces the slot's token objects with those of the card behind the facade
// (built by the caller on the session's card handle, holding the PC/SC
// transaction). An object whose place (directory file and record) on the
// same card still holds what this process knew of it (CardImage.h: its
// attributes as last loaded, or as this process last wrote them) keeps its
// handle and gets its attributes from the card anew. Objects whose records
// are gone, or hold something else now, are freed (their handles answer as
// invalid from then on); what a record holds that no earlier object names
// gets a new handle.
// Keeps the object record flags in step when the card marks them unknown
// (counter FF). CKR_OK, the session check's error, CKR_SLOT_ID_INVALID, or
// CKR_DEVICE_ERROR when a directory cannot be selected or a record read (the
// objects read up to then and the earlier ones not yet reached stay listed).
CK_RV LoadAllTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                          TokenObjectSessionCheck checkSession);

// Drops every token object of the slot when the token they came from is gone
// (CTokenInfo::TokenObjectsGone, set when a call finds the token cleared or
// replaced): their handles answer as invalid from then on, and the next
// refresh reads the card anew. Run before anything looks at the slot's
// objects or adds one.
void DropObjectsOfGoneToken(CK_SLOT_ID slot);

// The refresh rule, run before a caller looks at a slot's token objects (its
// facade built in transaction mode 1): re-reads the flags records, marks the
// slot for reloading when the card serial or the object change counter
// differ from what the last load saw, and loads when the slot is marked
// (ReloadObjects), first dropping the objects of a token that is gone
// (DropObjectsOfGoneToken). A successful load clears the mark; a failed one
// keeps it and its result is returned.
CK_RV RefreshTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                          TokenObjectSessionCheck checkSession);

// Whether the flags records the facade read show that the slot's token
// objects may no longer be those this process knows: another process wrote
// them since this process's last load or own write, or another card is in
// the slot (OwnObjectWrites::Alone). False when the facade could not read the
// flags.
bool OthersChangedTokenObjects(CK_SLOT_ID slot, const Tavu5TokenClass& facade);

// The same asked of what this process last read of the card's flags, by any
// call: whether they showed a change this process has not judged its objects
// by since. No card command; for the entries that read a held handle on the
// host, which judge it against the card first when so.
bool TokenObjectsInDoubt(CK_SLOT_ID slot);

// The same asked of the slot cache that every process of this user on this
// host keeps in step with the card, for an entry that sends the card nothing
// of its own; no card command. False when this process could not write the
// cache or cannot read it (a writer that keeps its cache elsewhere goes unseen
// here).
bool OthersMayHaveChangedTokenObjects(CK_SLOT_ID slot);

// The check of an entry about to act on the card through a held handle of a
// token object, over the facade it built (transaction mode 1): where
// OthersChangedTokenObjects, the slot's objects are read again, so the handle
// is judged by what the card holds now (it answers as invalid where its
// object is gone); otherwise nothing is sent, whatever this process's own
// writes marked for its next search. CKR_OK, or the load's error. The caller
// resolves its handle again afterwards.
CK_RV RefreshHeldTokenObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, Tavu5TokenClass* facade,
                              TokenObjectSessionCheck checkSession);
