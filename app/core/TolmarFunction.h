// Static helpers shared by the windows and dialogs: PIN and label checks with
// numbered results, random PINs, display formatting of PKCS#11 fields and
// flags, and the scrambling of the kept User PIN.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class wxButton;
class wxStaticText;

class TolmarFunction {
 public:
  virtual ~TolmarFunction() = default;

  static wxString GenerateRandomPin(int length, bool useNumbers, bool useUppercase, bool useLowercase,
                                    bool useSymbols, bool shuffleTwice);
  static void Randomize(unsigned char* buffer, size_t length);
  static void Swap(unsigned char* a, unsigned char* b);

  static int CheckPin(const wxString& pin, const wxString& confirmation, int minLength);
  static int CheckPin(const wxString& currentPin, const wxString& newPin, const wxString& confirmation,
                      int minLength);
  static int CheckLabel(const wxString& newLabel, const wxString& currentLabel);
  static int GetWhiteSpaces(const wxString& text);
  static bool HasValidAsciiCharacters(const wxString& text, int mode, bool refuseBlanks);
  static bool IsValidHexString(const wxString& text);

  static wxString StringifiedByteArray(const unsigned char* bytes, size_t length);
  static wxString StringifiedUTF8Char(const unsigned char* bytes, size_t length);
  static wxString StringifiedULongValue(unsigned long value);
  static wxString StringifiedSlotFlag(CK_FLAGS flags);
  static wxString StringifiedTokenFlag(CK_FLAGS flags);
  static wxString AddFlagSeparator(const wxString& text);
  static wxString StringifiedVersionNumber(const CK_VERSION& version);
  static wxString StringifiedTokenLabel(const unsigned char* label32);
  static wxString unsignedCharArrayToWxString(const unsigned char* bytes, size_t length);

  // Scrambles a PIN for keeping in memory; the same call unscrambles it.
  static wxString EncryptDecryptString(const wxString& text);
  // Overwrites a kept PIN before it is dropped (log-out).
  static void WipeString(wxString& text);

  // Window helpers (defined with the window code).
  static void SwapButtonLabels(wxButton* first, wxButton* second);
  static void UpdateStatusFontStyle(wxStaticText* label);

  // Uniform index in [0, bound) from RAND_bytes; bound > 0.
  static size_t RandomIndex(size_t bound);
};
