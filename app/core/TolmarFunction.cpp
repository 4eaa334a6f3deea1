/*
 * Helpers behind the token dialogs and views: random PINs drawn with OpenSSL's RAND_bytes, the
 * numbered checks of PINs and labels, display text for PKCS#11 byte fields, flags and versions,
 * and the scrambling of a kept PIN. GenerateRandomPin builds on RandomIndex and Randomize, which
 * throw std::runtime_error when RAND_bytes fails. EncryptDecryptString uses a pad drawn on first
 * use and kept for the rest of the process, so a scrambled string can only be restored within the
 * same run.
 */
#include "TolmarFunction.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "SecureBuffer.h"

namespace {

// size counts the characters without the terminating zero, hence the sizeof minus one where the
// sets are listed.
struct CharSet {
  const char* chars;
  size_t size;
};

const char kDigits[] = "0123456789";
const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kSymbols[] = "~!@#$%^&*()`-=_+[]{};:'\",.<>/\\?|";

struct FlagName {
  CK_FLAGS bit;
  const char* name;
};

#define TOLMAR_FLAG(f) {f, #f}
const FlagName kSlotFlags[] = {
    TOLMAR_FLAG(CKF_TOKEN_PRESENT),
    TOLMAR_FLAG(CKF_REMOVABLE_DEVICE),
    TOLMAR_FLAG(CKF_HW_SLOT),
};
const FlagName kTokenFlags[] = {
    TOLMAR_FLAG(CKF_RNG),
    TOLMAR_FLAG(CKF_WRITE_PROTECTED),
    TOLMAR_FLAG(CKF_LOGIN_REQUIRED),
    TOLMAR_FLAG(CKF_USER_PIN_INITIALIZED),
    TOLMAR_FLAG(CKF_RESTORE_KEY_NOT_NEEDED),
    TOLMAR_FLAG(CKF_CLOCK_ON_TOKEN),
    TOLMAR_FLAG(CKF_PROTECTED_AUTHENTICATION_PATH),
    TOLMAR_FLAG(CKF_DUAL_CRYPTO_OPERATIONS),
    TOLMAR_FLAG(CKF_TOKEN_INITIALIZED),
    TOLMAR_FLAG(CKF_SECONDARY_AUTHENTICATION),
    TOLMAR_FLAG(CKF_USER_PIN_COUNT_LOW),
    TOLMAR_FLAG(CKF_USER_PIN_FINAL_TRY),
    TOLMAR_FLAG(CKF_USER_PIN_LOCKED),
    TOLMAR_FLAG(CKF_USER_PIN_TO_BE_CHANGED),
    TOLMAR_FLAG(CKF_SO_PIN_COUNT_LOW),
    TOLMAR_FLAG(CKF_SO_PIN_FINAL_TRY),
    TOLMAR_FLAG(CKF_SO_PIN_LOCKED),
    TOLMAR_FLAG(CKF_SO_PIN_TO_BE_CHANGED),
};
#undef TOLMAR_FLAG

// Names appear in table order, not bit order, separated by ", ". Bits with no row are left out, so
// CKF_TOKEN_PRESENT | CKF_HW_SLOT gives "CKF_TOKEN_PRESENT, CKF_HW_SLOT" and zero gives an empty
// string.
template <size_t N>
wxString FlagNames(const FlagName (&table)[N], CK_FLAGS flags) {
  wxString text;
  for (const FlagName& f : table) {
    if (flags & f.bit) {
      text = TolmarFunction::AddFlagSeparator(text);
      text += f.name;
    }
  }
  return text;
}

// Pad for the kept PIN: drawn once per process, never stored anywhere else.
const unsigned char* ScramblePad(size_t& size) {
  // A function-local static, built on the first call. If RAND_bytes fails, the constructor throws
  // and the next call tries again, since the language retries a static whose initialisation threw.
  static const struct Pad {
    unsigned char bytes[64];
    Pad() {
      if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
    }
  } pad;
  size = sizeof pad.bytes;
  return pad.bytes;
}

}  // namespace

// limit is the largest multiple of bound that does not exceed 2^32, and draws at or above it are
// drawn again. For bound 10, 2^32 % 10 is 6, so limit is 4294967290 and only the six top values
// are redrawn. bound is a divisor and must be positive.
size_t TolmarFunction::RandomIndex(size_t bound) {
  // Rejection sampling keeps every index equally likely.
  const uint64_t range = static_cast<uint64_t>(UINT32_MAX) + 1;
  const uint64_t limit = range - range % bound;
  for (;;) {
    uint32_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
      throw std::runtime_error("RAND_bytes failed");
    if (r < limit) return static_cast<size_t>(r % bound);
  }
}

// A Fisher–Yates shuffle from the last byte down: position k-1 swaps with a random position below
// k. Lengths 0 and 1 make no swaps.
void TolmarFunction::Randomize(unsigned char* buffer, size_t length) {
  for (size_t k = length; k >= 2; --k) Swap(&buffer[k - 1], &buffer[RandomIndex(k)]);
}

void TolmarFunction::Swap(unsigned char* a, unsigned char* b) {
  const unsigned char t = *a;
  *a = *b;
  *b = t;
}

// share is the length divided by the number of chosen sets, rounded up, and each chosen set fills
// share bytes of work in turn. For length 10 with digits, capitals and lower case, share is 4 and
// work holds 12 bytes; only the first 10 are shuffled and returned, so the lower-case bytes at 10
// and 11 are left out. A length of zero or less, or no chosen set, gives an empty string.
wxString TolmarFunction::GenerateRandomPin(int length, bool useNumbers, bool useUppercase, bool useLowercase,
                                           bool useSymbols, bool shuffleTwice) {
  const CharSet all[] = {{kDigits, sizeof kDigits - 1},
                         {kUpper, sizeof kUpper - 1},
                         {kLower, sizeof kLower - 1},
                         {kSymbols, sizeof kSymbols - 1}};
  const bool use[] = {useNumbers, useUppercase, useLowercase, useSymbols};
  size_t enabled = 0;
  for (bool u : use) enabled += u ? 1 : 0;
  if (length <= 0 || enabled == 0) return wxString();

  const size_t wanted = static_cast<size_t>(length);
  size_t share = wanted / enabled;
  if (share * enabled < wanted) ++share;

  SecureBuffer work(share * enabled);
  size_t pos = 0;
  for (size_t s = 0; s < 4; ++s) {
    if (!use[s]) continue;
    const CharSet& set = all[s];
    SecureBuffer shuffled(set.size);
    std::memcpy(shuffled.data(), set.chars, set.size);
    Randomize(shuffled.data(), set.size);
    if (shuffleTwice) Randomize(shuffled.data(), set.size);
    // Each set contributes from the place it takes in the PIN; where that
    // runs past the end of a small set, further characters are drawn
    // from the set at random instead of reading beyond it.
    for (size_t k = 0; k < share; ++k) {
      const size_t index = pos + k;
      // For digits and symbols with length 40, share is 20. The digits sit at pos 0, take
      // shuffled[0] to shuffled[9] and draw their other ten at random. The symbols start at 20,
      // take shuffled[20] to shuffled[31] and draw the last eight at random.
      work[pos + k] = index < set.size ? shuffled[index]
                                       : static_cast<unsigned char>(set.chars[RandomIndex(set.size)]);
    }
    pos += share;
  }

  Randomize(work.data(), wanted);
  if (shuffleTwice) Randomize(work.data(), wanted);
  return wxString(reinterpret_cast<const char*>(work.data()), wxConvISO8859_1, wanted);
}

// An empty text passes. The lowest allowed code is 0x21 when blanks are refused and 0x20
// otherwise. The highest is 0x7F in mode 1 and 0xFF in any other mode, so é (0xE9) passes in mode
// 2 but not in mode 1.
bool TolmarFunction::HasValidAsciiCharacters(const wxString& text, int mode, bool refuseBlanks) {
  const unsigned low = refuseBlanks ? 0x21 : 0x20;
  const unsigned high = mode == 1 ? 0x7F : 0xFF;
  for (wxUniChar ch : text) {
    const unsigned code = static_cast<unsigned>(ch.GetValue());
    if (code < low || code > high) return false;
  }
  return true;
}

// The checks run in a fixed order and the first failure decides: 2 empty, 7 shorter than
// minLength, 6 a character outside 0x21 to 0x7F, 4 empty confirmation, 5 mismatch, 0 accepted. So
// a 2-character PIN with minLength 4 returns 7 even when the confirmation is empty.
int TolmarFunction::CheckPin(const wxString& pin, const wxString& confirmation, int minLength) {
  if (pin.empty()) return 2;
  if (static_cast<long>(pin.length()) < static_cast<long>(minLength)) return 7;
  if (!HasValidAsciiCharacters(pin, 1, true)) return 6;
  if (confirmation.empty()) return 4;
  if (pin != confirmation) return 5;
  return 0;
}

// Two checks come first: 1 for an empty current PIN, and 3 for a new PIN that repeats it. An empty
// new PIN skips 3 and gets 2 from the two-field check.
int TolmarFunction::CheckPin(const wxString& currentPin, const wxString& newPin, const wxString& confirmation,
                             int minLength) {
  if (currentPin.empty()) return 1;
  if (!newPin.empty() && newPin == currentPin) return 3;
  return CheckPin(newPin, confirmation, minLength);
}

// Counts the whitespace Trim removes at both ends, or returns -1 for an empty text. "  ab " gives
// 3, and a text of blanks only gives its whole length.
int TolmarFunction::GetWhiteSpaces(const wxString& text) {
  if (text.empty()) return -1;
  wxString trimmed(text);
  trimmed.Trim(true).Trim(false);
  return static_cast<int>(text.length() - trimmed.length());
}

// Results: 1 empty, 5 unchanged, then blanks at either end: 8 when the label starts with a space,
// otherwise 2, plus 1 when more than one blank is trimmed. So " a" gives 8, "  a" 9 and "a " 2.
// Last comes 4, for a character outside 0x20 to 0xFF.
int TolmarFunction::CheckLabel(const wxString& newLabel, const wxString& currentLabel) {
  const int white = GetWhiteSpaces(newLabel);
  if (white == -1) return 1;
  if (!currentLabel.empty() && newLabel == currentLabel) return 5;
  if (white > 0) {
    const int base = newLabel[0] == ' ' ? 8 : 2;
    return base + (white > 1 ? 1 : 0);
  }
  if (!HasValidAsciiCharacters(newLabel, 2, false)) return 4;
  return 0;
}

// Only the first two characters are checked, and each must be a digit or a capital A to F: "1F"
// and "1FZZ" pass, "1f" and "F" fail.
bool TolmarFunction::IsValidHexString(const wxString& text) {
  if (text.length() < 2) return false;
  for (size_t i = 0; i < 2; ++i) {
    const wxUniChar c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Each byte becomes two capital hex digits, with a blank between bytes: {0x01, 0xAB} gives "01
// AB".
wxString TolmarFunction::StringifiedByteArray(const unsigned char* bytes, size_t length) {
  wxString text;
  if (bytes == nullptr) return text;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    text += wxString::Format("%02X", static_cast<unsigned>(bytes[i]));
  }
  return text;
}

// After decoding, one character is removed for each trailing blank byte; a blank is one byte and
// one character in UTF-8. A last character is dropped when the byte at its index is zero. The
// final Trim removes any whitespace left at the end.
wxString TolmarFunction::StringifiedUTF8Char(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr) return wxString();
  wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(bytes), length);
  // A field that is not valid UTF-8 is shown byte by byte rather than blank.
  if (text.empty() && length > 0) text = unsignedCharArrayToWxString(bytes, length);
  for (size_t i = length; i > 0 && bytes[i - 1] == ' '; --i)
    if (!text.empty()) text.RemoveLast();
  if (!text.empty() && text.length() <= length && bytes[text.length() - 1] == 0) text.RemoveLast();
  text.Trim(true);
  return text;
}

wxString TolmarFunction::StringifiedULongValue(unsigned long value) { return wxString::Format("%lu", value); }

wxString TolmarFunction::StringifiedSlotFlag(CK_FLAGS flags) { return FlagNames(kSlotFlags, flags); }

wxString TolmarFunction::StringifiedTokenFlag(CK_FLAGS flags) { return FlagNames(kTokenFlags, flags); }

wxString TolmarFunction::AddFlagSeparator(const wxString& text) {
  return text.empty() ? wxString() : text + ", ";
}

// minor is read as hundredths. Version 2.10 becomes 2.1 and is printed "2.10", 3.0 is printed
// "3.00", and 2.5 becomes "2.05".
wxString TolmarFunction::StringifiedVersionNumber(const CK_VERSION& version) {
  const float value = static_cast<float>(version.major) + static_cast<float>(version.minor) / 100.0f;
  // "%g" in the C locale whatever locale the language menu set: a decimal
  // comma would defeat the completion below.
  char buffer[64] = {};
  std::to_chars(buffer, buffer + sizeof buffer - 1, static_cast<double>(value), std::chars_format::general, 6);
  wxString text(buffer);
  const int dot = text.Find('.', true);
  if (dot == wxNOT_FOUND)
    text += ".00";
  else if (text.length() - static_cast<size_t>(dot) - 1 == 1)
    text += "0";
  return text;
}

// Reads at most 32 bytes, stopping at the first zero byte. Each byte becomes the character of the
// same code, and trailing whitespace is trimmed.
wxString TolmarFunction::StringifiedTokenLabel(const unsigned char* label32) {
  size_t length = 0;
  while (length < 32 && label32[length] != 0) ++length;
  wxString text = unsignedCharArrayToWxString(label32, length);
  text.Trim(true);
  return text;
}

// No decoding takes place: each byte maps to the code point of the same value, so the text has
// exactly length characters.
wxString TolmarFunction::unsignedCharArrayToWxString(const unsigned char* bytes, size_t length) {
  wxString text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) text += wxUniChar(static_cast<unsigned>(bytes[i]));
  return text;
}

// The pad repeats every 64 characters, and XOR undoes itself, so a second call within the same
// process gives back the original text.
wxString TolmarFunction::EncryptDecryptString(const wxString& text) {
  // Every character keeps its upper bits and has its low byte combined with
  // the pad, so any PIN, zero bytes included, comes back exactly.
  size_t padSize = 0;
  const unsigned char* pad = ScramblePad(padSize);
  wxString result;
  result.reserve(text.length());
  for (size_t i = 0; i < text.length(); ++i) {
    const unsigned code = static_cast<unsigned>(text[i].GetValue());
    result += wxUniChar(code ^ pad[i % padSize]);
  }
  return result;
}

void TolmarFunction::WipeString(wxString& text) {
  for (size_t i = 0; i < text.length(); ++i) text[i] = wxUniChar(0u);
  text.clear();
}
