// The card events of the listed readers, as C_WaitForSlotEvent reports them:
// PC/SC counts every insertion and removal of a card in the upper word of a
// reader's state, so a card taken out and another (or the same) put in
// between two looks moves the count though the number of cards stays.
#pragma once

#include <optional>

#include <p11-kit/pkcs11.h>

// Forgets what was seen: the next look starts every reader's count anew.
void ForgetCardEvents();

// The slot of a reader of the last listing whose count moved since the
// module last looked at it, one per call; without one left from the last
// look, asks PC/SC about every listed reader at once (no command reaches a
// card, nothing waits) and notes those that moved. A reader first seen has
// no event: its count starts there. Nothing when none moved; false in
// `failed` when PC/SC could not answer.
std::optional<CK_SLOT_ID> NextCardEvent(bool& failed);
