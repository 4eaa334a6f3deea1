// Standard token initialisation: a cleared card becomes a PKCS#11 token with
// the caller's PIN as SO PIN and the default User PIN, in the profile's
// layout with its fixed PIN policy.
#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "ModuleSettings.h"
#include "Tavu5Token.h"
#include "Tavu5Token/Initialisation.h"
#include "Tavu5Token/Layout.h"

using namespace TokenProfile;

namespace {

// The plan is built from the layout alone: its table, its texts and a false last flag. Both
// standard init and file creation share it, so they produce the same files. The layout must carry
// texts, because `*layout.Texts` is dereferenced.
InitPlan StandardPlan(const Layout& layout) { return {layout, layout.Table, *layout.Texts, false}; }

// Given to InitialiseProfile as its file-creation step; it forwards to CreatePKCSFiles on the
// profile it receives.
int ProfileCreate(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard, DataObjectType* soPin,
                  DataObjectType* userPin) {
  return profile.CreatePKCSFiles(slot, clearCard, soPin, userPin);
}

}  // namespace

int Tavu5TokenBaseClass::StandardInitToken(const Layout& layout, unsigned long slot, const char* label,
                                           const unsigned char* pin, uint8_t pinLength) {
  // A layout's FixedLabel wins over the caller's label, and a null label becomes the empty string.
  const char* labelText = layout.FixedLabel ? layout.FixedLabel : (label ? label : "");
  // Everything that must fit is checked before the card is touched.
  const char* refused = nullptr;
  // A refusal is not returned here. It travels to InitialiseProfile inside InitValues, and in that
  // case soPin and userPin are left empty.
  if (!TokenInfoFits(layout, layout.Table, labelText)) {
    refused = "Tavu5Class::InitToken(): Error... label does not fit the TokenInfo file";
  } else if ((pinLength > 0 && !pin) || pinLength < kMinPinLength || pinLength > layout.So.MaxLength) {
    refused = "Tavu5Class::InitToken(): Error... PIN length outside the PIN record";
  }

  DataObjectType soPin;
  DataObjectType userPin;
  if (!refused) {
    // The caller's PIN becomes the SO PIN. The User PIN is the default PIN cut to the same length:
    // a 6-byte SO PIN with an 8-character default gives the first 6 characters.
    soPin.Assign(pinLength, pin);
    std::string defaultPin = ModuleSettings::DefaultUserPin();
    // A PIN longer than the default one gets the whole default PIN.
    userPin.Assign(static_cast<uint32_t>(std::min<size_t>(pinLength, defaultPin.size())),
                   reinterpret_cast<const unsigned char*>(defaultPin.data()));
    // Wipes the default PIN from the local string's buffer before the string is freed.
    OPENSSL_cleanse(defaultPin.data(), defaultPin.size());
  }
  // Both PIN policies share the minimum kMinPinLength. Maximum length and try limit come from the
  // layout's So and User records.
  const InitValues values = {refused,
                             labelText,
                             layout.KeyPairCount,
                             {kMinPinLength, layout.So.MaxLength, layout.So.TryLimit},
                             {kMinPinLength, layout.User.MaxLength, layout.User.TryLimit},
                             &soPin,
                             &userPin};
  return InitialiseProfile(*this, StandardPlan(layout), values, slot, true, &ProfileCreate);
}

// Each profile class below only picks its layout. Init and file creation then run the same
// standard path for the 32, 64 and RX7 layouts.
int Tavu5TokenBaseClass::StandardCreatePKCSFiles(const Layout& layout, unsigned long slot, bool clearCard,
                                                 DataObjectType* soPin, DataObjectType* userPin) {
  return CreateProfileFiles(*this, StandardPlan(layout), slot, clearCard, soPin, userPin);
}

int Tavu5Token_32_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                   uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayout32, slot, label, pin, pinLength);
}
int Tavu5Token_32_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                         DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayout32, slot, clearCard, soPin, userPin);
}
int Tavu5Token_64_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                   uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayout64, slot, label, pin, pinLength);
}
int Tavu5Token_64_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                         DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayout64, slot, clearCard, soPin, userPin);
}
int Tavu5Token_RX7_Class::InitToken(unsigned long slot, const char* label, const unsigned char* pin,
                                    uint8_t pinLength) {
  return StandardInitToken(TokenProfile::kLayoutRX7, slot, label, pin, pinLength);
}
int Tavu5Token_RX7_Class::CreatePKCSFiles(unsigned long slot, bool clearCard, DataObjectType* soPin,
                                          DataObjectType* userPin) {
  return StandardCreatePKCSFiles(TokenProfile::kLayoutRX7, slot, clearCard, soPin, userPin);
}
