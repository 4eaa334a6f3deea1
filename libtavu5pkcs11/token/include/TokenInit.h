// Token initialisation as the module's entries ask for it: the card work of
// C_InitToken and C_RX7_InitToken on a connection the entry opened, and the
// reopening of the card after an initialisation. The entries check their
// arguments, call these, answer and log.
#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class CardConnection;
class Tavu5TokenClass;
class CPinCache;
struct CTokenInfo;

// The entry's answer and exit text (empty when it answers CKR_OK).
struct InitOutcome {
  CK_RV rv = CKR_OK;
  std::string reason;
};

// Whether sessions are open on the slot; asked once the card is bound, where
// a session on a card that has gone is noticed and closed.
using SessionsOpen = std::function<bool()>;

// The standard initialisation with the SO PIN given (4 to 16 bytes on the
// 32 KB card, 4 to 8 on 64 KB); an initialised token only with its SO PIN. A
// 32 KB card on a 64 KB chip is cleared and set up as a 64 KB card. Holds a
// transaction throughout (the caller's facade, built on the connection with
// the transaction held, so that its end follows the caller's answer),
// reconnects the connection after the work and leaves the card read anew
// with DF 4100 selected.
InitOutcome InitialiseToken(Tavu5TokenClass& facade, CardConnection& connection, CTokenInfo& token,
                            CPinCache& cache, const SessionsOpen& sessionsOpen, const unsigned char* pin,
                            CK_ULONG pinLength, const unsigned char* label);

// The standard initialisation in the RX7 profile, on 64 KB cards (a 32 KB
// card on a 64 KB chip is cleared first, unless clearing is disabled). The
// label may be absent.
InitOutcome InitialiseRX7Token(CardConnection& connection, CTokenInfo& token, CPinCache& cache,
                               const SessionsOpen& sessionsOpen, const unsigned char* pin, CK_ULONG pinLength,
                               const unsigned char* label);

// The token the slot's state describes is gone: the card is about to be
// cleared, holds a new token, or none. Its token information is read anew,
// its objects are dropped (their handles answer as invalid) and read anew,
// and no log-in on the old token holds any longer: the cached PIN goes (a
// PIN verified on it opens nothing that a cut leaves behind, and presented to
// a new token it would take one of that token's tries).
void ForgetToken(CTokenInfo& token);

// What a call that sends the card nothing can learn of a log-in ended
// elsewhere: the slot cache that every process of this user keeps in step
// with the card shows a PIN-change counter other than the one this process
// knows (another process changed, set or unblocked the User PIN, or
// initialised the token, since). The slot's log-in ends then, as a facade
// ends it; true when it did. No card command; nothing is learnt when this
// process could not write the cache or cannot read it. The file is read only
// when it changed since this process last read it so, and not looked at
// when a call looked less than `maxAge` ago (C_GetSessionInfo, made many times
// a second, looks as often as it asks PC/SC about the card).
bool EndLogInChangedElsewhere(CTokenInfo& token,
                              std::chrono::steady_clock::duration maxAge = std::chrono::steady_clock::duration{});

// Right before an initialisation clears the card: the change counters of the
// new token are those of the token it replaces, moved on once, so that every
// process that knew that token sees each of them change (none could hold the
// new values: they come after every value the old token had). The replaced
// token's counters are its flags records as the facade read them; when the
// card holds none (it is blank, or an initialisation cut short cleared it)
// they are the slot cache file's, the last any process of this user saw on
// the card. The file is never taken for the card here: it only tells
// where the counters must move on from. With neither, the first counters.
// Then the token is forgotten (ForgetToken).
void ReplaceToken(const Tavu5TokenClass& facade, CTokenInfo& token);

// After a successful initialisation: a fresh connection, the card read anew
// (its version given, or asked when 0), the log-in gone, DF 4100 selected and
// the slot cache rebuilt. A card that has gone meanwhile still holds the
// whole token: the next call reads it.
void ReopenAfterInit(CardConnection& connection, CTokenInfo& token, uint16_t version);
