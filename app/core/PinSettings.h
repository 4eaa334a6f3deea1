// How the initialisation dialog obtains one PIN: the policy record the main
// window fills from the settings, one for the User PIN and one for the SO PIN.
#pragma once

#include <wx/string.h>

struct STRUCT_PIN_SETTINGS {
  int intPinType = 0;  // 0 default value, 1 manual input, 2 randomly generated
  int intPinErrorLimit = 0;
  wxString strDefaultPinValue;
  int intPinMinLen = 0;
  int intPinMaxLen = 0;  // entry limit of manual input, length of a random PIN
  bool bUseNumbers = false;
  bool bUseUppercaseLetters = false;
  bool bUseLowercaseLetters = false;
  bool bUseSymbols = false;
};

// The PIN types of STRUCT_PIN_SETTINGS::intPinType.
enum : int { PIN_TYPE_DEFAULT = 0, PIN_TYPE_MANUAL = 1, PIN_TYPE_RANDOM = 2 };
