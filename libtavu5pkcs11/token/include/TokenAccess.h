// How a module call reaches the token of a slot: the slot's token state and a
// facade over a card handle, built in one place. A session's calls get theirs
// from the session layer (SessionToken); a call without a session opens a
// CardConnection and asks ForSlot.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "CardConnection.h"
#include "Tavu5Token.h"
#include "TokenStore.h"

class TokenAccess {
 public:
  using Transaction = Tavu5TokenClass::Transaction;

  // The facade over a handle of the slot's card, logging to the module's
  // log. A forced version spares the facade its version test (a session's
  // saved card version).
  TokenAccess(ReaderClass* reader, SCARDHANDLE card, CK_SLOT_ID slot, Transaction transaction,
              uint16_t forcedVersion = 0);
  // The slot's token over a connection the caller opened to it; the
  // connection outlives the access.
  static TokenAccess ForSlot(const CardConnection& connection, Transaction transaction) {
    return TokenAccess(connection.Reader(), connection.Handle(), connection.Slot(), transaction);
  }
  TokenAccess(const TokenAccess&) = delete;
  TokenAccess& operator=(const TokenAccess&) = delete;

  Tavu5TokenClass& Facade() { return facade_; }
  // The token profile the facade chose for the card.
  Tavu5TokenBaseClass* Profile() const { return facade_.GetToken(); }
  // What this process knows of the token in the slot.
  CTokenInfo& Info() { return info_; }
  // The record, key file and PIN work on this token.
  TokenStore Store() { return TokenStore(facade_, info_); }

 private:
  CTokenInfo& info_;
  Tavu5TokenClass facade_;
};

// The slot cache is trusted again only once this process has written it, as
// in a process just started (for programs that run the module as many
// processes one after the other).
void ForgetSlotCacheWrites();
