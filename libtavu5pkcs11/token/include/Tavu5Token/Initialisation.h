// The one initialisation body of the token profiles: the standard
// initialisation and the vendor one run it over a layout, the file table to
// create, their log lines and the values the caller chose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Global.h"
#include "Tavu5Token/Layout.h"

class Tavu5TokenBaseClass;

namespace TokenProfile {

// The label is NUL-terminated text; anything this long cannot fit a
// TokenInfo file and is refused.
constexpr size_t kMaxLabel = 256;
// The minimum PIN length every profile's PIN records take.
constexpr uint8_t kMinPinLength = 4;

// The label's length as written (0 for no label), at most kMaxLabel.
size_t LabelLength(const char* label);
// Whether a TokenInfo with this label fits the table's TokenInfo file.
bool TokenInfoFits(const Layout& layout, const FileRow* table, const char* label);

// What an authentication object states of its PIN.
struct PinPolicy {
  uint8_t MinLength;
  uint8_t MaxLength;
  uint8_t TryLimit;
};

// One initialisation: the layout, the file table it creates (the layout's or
// one made from it), its log lines, and where the PIN records' limit byte
// comes from.
struct InitPlan {
  const Layout& Profile;
  const FileRow* Table;
  const InitTexts& Texts;
  // (n << 4) | n of each authentication object's try limit; otherwise the
  // layout's PinLimitByte for both PINs.
  bool LimitFromTryLimits;
};

// What the caller chose, checked before anything reaches the card.
struct InitValues {
  // Logged in place of the work (then the exit line, result 0); nullptr when
  // the values fit the profile.
  const char* Refusal;
  const char* Label;
  uint64_t KeyPairCount;
  PinPolicy So;
  PinPolicy User;
  DataObjectType* SoPin;
  DataObjectType* UserPin;
};

// The file creation an initialisation calls: the profile's CreatePKCSFiles
// or the vendor one, each running CreateProfileFiles over its own plan.
using CreateStep = int (*)(Tavu5TokenBaseClass& profile, unsigned long slot, bool clearCard, DataObjectType* soPin,
                           DataObjectType* userPin);

// Builds TokenInfo, EF.DIR and the two authentication objects from the plan
// and the values, sets them on the profile and calls the file creation.
// Result: that of the file creation; 0xFFFFFFFF for a card that is not a
// Tavu5 card; 0, with no card command, for no card or refused values.
int InitialiseProfile(Tavu5TokenBaseClass& profile, const InitPlan& plan, const InitValues& values,
                      unsigned long slot, bool clearCard, CreateStep create);

// Clears the card (when asked), creates the plan's files and key files,
// writes the PIN, key and security environment records and the objects the
// initialisation set on the profile, and activates the files, the SO PIN file
// last. Result: the number of files and records done, negative from the first
// step that failed.
int CreateProfileFiles(Tavu5TokenBaseClass& profile, const InitPlan& plan, unsigned long slot, bool clearCard,
                       DataObjectType* soPin, DataObjectType* userPin);

}  // namespace TokenProfile
