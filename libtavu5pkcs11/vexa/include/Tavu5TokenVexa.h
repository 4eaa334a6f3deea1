// Vendor token initialisation: a token personalised in one step from a full
// policy (label, both PINs with their try limits and length limits, number of
// key pairs, whether the card may be cleared later).
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "Tavu5Token.h"
#include "TokenInit.h"
#include "VexaPkcs11.h"

class CardConnection;
class CPinCache;
struct CTokenInfo;

// Builds the token content from the profile's vendor fields (Label, UserPin,
// SoPin, limits, MaxKeyPairs) and creates it with VexaCreatePKCSFiles. Runs
// the 32 KB, 64 KB or RX7 form by the profile's class. Result: that of the
// file creation; 0xFFFFFFFF for a card that is not a Tavu5 card; 0, with no
// card command, for a policy the profile cannot hold (see CheckVexaPolicy).
int VexaInitToken(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard);

// The file creation of the standard initialisation with the vendor tables and
// the PIN limit bytes (n << 4) | n from the authentication objects' try limits.
int VexaCreatePKCSFiles(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard, DataObjectType* soPin,
                        DataObjectType* userPin);

// Copies the policy into the profile's vendor fields (low bytes of the
// numbers; the PINs and the label are borrowed, not copied, and must outlive
// the initialisation).
void CopyVexaPolicy(const CK_VEXA_TOKEN_INFO& info, Tavu5TokenBaseClass& profile);

// Every refusal of a vendor initialisation, made before anything reaches the
// card. rx7 asks for the RX7 profile; cardVersion is the facade's.
//   CKR_ARGUMENTS_BAD       no policy or PIN, a User PIN length above 16, an SO
//                           PIN shorter than 4, a try limit of 0 or above 15,
//                           a minimum PIN length above the maximum, a label
//                           that does not fit the TokenInfo file
//   CKR_PIN_LEN_RANGE       a PIN the profile's PIN record cannot hold (4 to
//                           16 on the 32 KB card, 4 to 8 on 64 KB and RX7)
//   CKR_TOKEN_NOT_RECOGNIZED  RX7 asked for on a 32 KB card (0x9520)
//   CKR_DEVICE_ERROR        not a Tavu5 card
CK_RV CheckVexaPolicy(const CK_VEXA_TOKEN_INFO* info, uint16_t cardVersion, bool rx7);

// The card part of C_VEXA_InitToken, run on the entry's facade (built without
// transaction on the connection): the refusals, the clear-card check, a
// 32-on-64 KB card cleared and reopened as a 64 KB card, the initialisation in
// the chosen profile. Returns CKR_OK once the card took the whole new token
// (its last activation), a refusal of CheckVexaPolicy, (CK_RV)-1 when the
// card refuses clearing, or CKR_DEVICE_ERROR; *reason gets the entry's exit
// text. The connection is reconnected after a 32-on-64 KB clear; the file
// creation may reconnect the card under it (Follow).
CK_RV RunVexaInit(Tavu5TokenClass& facade, CardConnection& connection, CTokenInfo* tokenInfo,
                  bool rx7, const CK_VEXA_TOKEN_INFO* info, const char** reason);

// C_VEXA_InitToken's card work on a connection the entry opened: the facade,
// the sessions check, RunVexaInit and, when it is done, the cached PIN
// cleared (the PINs on the card are new) and the card reopened.
InitOutcome InitialiseVexaToken(CardConnection& connection, CTokenInfo& token, CPinCache& cache,
                                const SessionsOpen& sessionsOpen, bool rx7, const CK_VEXA_TOKEN_INFO* info);
