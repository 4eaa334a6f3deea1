// A held token secret key judged by the card. The directory records of two
// keys made with the same template are equal and the card never shows a
// secret key's value, so a reload cannot tell a key another process put in
// the place of this process's key. The first block this process enciphers or
// deciphers with a key is kept with its object (CardKnowledge::knownBlock);
// once a load found another process's change and kept the key by its record,
// the card enciphers that block again, under the environment set for the
// key's next use and in the same transaction, before the key does anything
// else. A key this process never enciphered or deciphered with before the
// change has nothing to be judged by: its record alone judges it.
#pragma once

#include <p11-kit/pkcs11.h>

#include "Object.h"

class Tavu5TokenClass;

// After the card ran a token secret key under `environment` (the mechanism
// and IV its security environment was set with) on whole blocks, `in` as
// given and `out` as the card answered: keeps their first block as the key's
// known block, when it has none yet. Only for data the caller enciphers or
// deciphers: no key material is kept.
void KeepKnownBlock(CK_OBJECT& key, const CK_MECHANISM& environment, const unsigned char* in,
                    const unsigned char* out, bool encrypt);

// A load kept the object by its record after another process's change: a
// secret key with a known block is judged by the card before its next use.
void MarkForCardCheck(CK_OBJECT& object);

// The judgement, made once the environment of the key's next use is set on
// the card through the facade (its transaction held): where the key is due a
// check, enciphers its known block under that environment and compares the
// answer with the card's earlier one. CKR_OK when the card's key is the one
// the handle names, or when no check is due or there is nothing to judge by
// (no command then); CKR_KEY_HANDLE_INVALID when another key is in its place:
// the handle ends, and the slot's next search reads the record again (its
// key gets a handle of its own); CKR_DEVICE_ERROR when the card did not
// answer (the check stays due).
CK_RV HeldSecretKeyOnCard(CK_SLOT_ID slot, Tavu5TokenClass& facade, CK_OBJECT_HANDLE handle,
                          const CK_MECHANISM& environment);
