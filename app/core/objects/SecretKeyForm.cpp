/*
 * Holds the rules of the secret key properties form as plain functions over texts and records.
 * Byte strings are split into blank-separated pieces by Pieces(), which the format, length, key ID
 * sync and spin rules all share. Accept() runs the form's checks in a fixed order, writing into
 * the caller's working record as it goes, and draws on CheckKeyLabel, the piece checks and
 * RandomKeyValue.
 */
#include "SecretKeyForm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <openssl/rand.h>
#include <wx/defs.h>
#include <wx/intl.h>

#include "SecureBuffer.h"
#include "TolmarFunction.h"

namespace tolmar::skform {

namespace {

// Index order is the choice's order and must match KeyTypeSelection; limit is three characters a
// byte less one, so 8 bytes give 23 and 32 give 95.
const KeyTypeEntry kKeyTypes[kKeyTypeCount] = {
    {wxTRANSLATE("Single DES"), CKK_DES, 8, 23},
    {wxTRANSLATE("Triple DES"), CKK_DES2, 16, 47},  // two-key triple DES
    {wxTRANSLATE("AES 128"), CKK_AES, 16, 47},
    {wxTRANSLATE("AES 192"), CKK_AES, 24, 71},
    {wxTRANSLATE("AES 256"), CKK_AES, 32, 95},
};

// Lower-case a to f are refused here; Accept upper-cases a typed key value before checking it, but
// not the key ID.
bool IsUpperHexDigit(wxUniChar c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

wxString Repeat(const wxString& group, int count) {
  wxString text;
  for (int i = 0; i < count; ++i) text += group;
  // Drops the trailing blank: Repeat("XX ", 3) is "XX XX XX"; a count of 0 or less gives an empty
  // text.
  if (!text.empty()) text.RemoveLast();
  return text;
}

wxString RandomPairs(size_t length) {
  SecureBuffer bytes(length);
  // A zero length skips RAND_bytes; a failed call throws std::runtime_error out to the caller.
  if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return TolmarFunction::StringifiedByteArray(bytes.data(), length);
}

}  // namespace

std::vector<Piece> Pieces(const wxString& text) {
  std::vector<Piece> pieces;
  size_t i = 0;
  // Only the space character separates pieces: "0A  1B " gives {0,2} and {4,6}, and leading or
  // trailing blanks add no piece.
  while (i < text.length()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t from = i;
    while (i < text.length() && text[i] != ' ') ++i;
    pieces.push_back({from, i});
  }
  return pieces;
}

KeyTypeEntry KeyTypeAt(int index) {
  if (IsKeyTypeIndex(index)) return kKeyTypes[index];
  return KeyTypeEntry{nullptr, ~CK_KEY_TYPE{0}, 8, 23};
}

bool IsKeyTypeIndex(int index) { return index >= 0 && index < kKeyTypeCount; }

wxString KeyTypeText(int index) { return IsKeyTypeIndex(index) ? wxGetTranslation(kKeyTypes[index].text) : wxString(); }

wxString createXXByteString(int count) { return Repeat("XX ", count); }

wxString createZeroesByteString(int count) { return Repeat("00 ", count); }

CK_ULONG getKeyLengthFromKeyType(int index) { return KeyTypeAt(index).keyLength; }

size_t getHexByteStringLength(const std::string& text) {
  size_t count = 0;
  size_t from = 0;
  // Running up to size() inclusive counts the last piece; the empty pieces between doubled blanks
  // are not counted, so "0A  1B " gives 2 and an empty text 0.
  while (from <= text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) ++count;
    from = to + 1;
  }
  return count;
}

bool isHexByteStringValid(const wxString& text) {
  // A text with no pieces, empty or blanks only, passes; Accept checks emptiness separately.
  for (const Piece& piece : Pieces(text)) {
    if (piece.to - piece.from != 2) return false;
    if (!IsUpperHexDigit(text[piece.from]) || !IsUpperHexDigit(text[piece.from + 1])) return false;
  }
  return true;
}

bool isHexByteStringLengthValid(const wxString& text, CK_ULONG count) { return Pieces(text).size() == count; }

std::string convertWxStringToStdString(const wxString& text) { return std::string(text.mb_str(wxConvLibc)); }

wxString convertStdStringToWxString(const std::string& text) { return wxString(text.c_str(), wxConvLibc); }

std::string removeSpaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string stringifyByteString(const std::string& text) {
  const std::string bare = removeSpaces(text);
  std::string out;
  // Pairs are taken from the bare text without checking them: "0a1b2" gives "0a 1b 2", an odd
  // count leaving one character last, with case kept.
  for (size_t i = 0; i < bare.size(); i += 2) {
    if (i > 0) out += ' ';
    out += bare.substr(i, 2);
  }
  return out;
}

bool isKeyAllowed(int keyCode, bool digitsExcluded) {
  if (keyCode >= 'A' && keyCode <= 'F') return true;
  if (keyCode >= '0' && keyCode <= '9') return !digitsExcluded;
  // Keypad digits are accepted whatever digitsExcluded says; any key not listed, Delete and Back
  // included, gives false.
  if (keyCode >= WXK_NUMPAD0 && keyCode <= WXK_NUMPAD9) return true;
  switch (keyCode) {
    case WXK_SPACE:
    case WXK_END:
    case WXK_HOME:
    case WXK_LEFT:
    case WXK_UP:
    case WXK_RIGHT:
    case WXK_DOWN:
    case WXK_NUMPAD_HOME:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_UP:
    case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_END:
      return true;
    default:
      return false;
  }
}

KeyIdSync SyncKeyId(const wxString& text) {
  KeyIdSync sync;
  const std::vector<Piece> pieces = Pieces(text);
  if (pieces.empty()) {
    // An empty or blanks-only field reports one byte, the "00" about to be appended.
    sync.appendZero = true;
    sync.length = 1;
    return sync;
  }
  const size_t limit = kMaxKeyIdLength;
  // With 33 single-blank bytes "00 00 ... 00" the length is capped at 32 and the 32nd piece ends
  // at 31 × 3 + 2 = 95, so " 00" from 95 on is cut.
  sync.length = static_cast<int>(std::min(pieces.size(), limit));
  // Counted by bytes, not characters: extra blanks between bytes, and the
  // blank typed before the next byte, stay; only a byte beyond the 32nd
  // goes, with everything after the 32nd.
  if (pieces.size() > limit) sync.cutFrom = static_cast<long>(pieces[limit - 1].to);
  return sync;
}

KeyIdSpin SpinKeyId(const wxString& text, int length) {
  KeyIdSpin spin;
  // A length of 0 or below still asks for one byte, and editable comes from the raw length, so 0
  // gives a one-byte field that is not editable.
  const int wanted = std::clamp(length, 1, kMaxKeyIdLength);
  const std::vector<Piece> pieces = Pieces(text);
  const int have = static_cast<int>(pieces.size());
  if (have < wanted) {
    // A blank goes before the first "00" only when the text ends in a non-blank: "0A" spun to 3
    // appends " 00 00", and "0A " appends "00 00".
    bool needsBlank = !text.empty() && text.Last() != ' ';
    for (int i = have; i < wanted; ++i) {
      spin.append += needsBlank ? " 00" : "00";
      needsBlank = true;
    }
  } else if (have > wanted) {
    // Cuts after the wanted-th piece, so "0A 1B 2C" spun to 1 removes from position 2, leaving
    // "0A".
    spin.cutFrom = static_cast<long>(pieces[static_cast<size_t>(wanted) - 1].to);
  }
  spin.editable = length > 0;
  return spin;
}

wxString RandomKeyId(int length) {
  return RandomPairs(static_cast<size_t>(std::clamp(length, 1, kMaxKeyIdLength)));
}

wxString RandomKeyValue(CK_ULONG length) { return RandomPairs(std::min(length, kMaxKeyValueLength)); }

LabelVerdict CheckKeyLabel(const wxString& label) {
  LabelVerdict verdict;
  verdict.code = TolmarFunction::CheckLabel(label, wxString());
  // Codes 2 and 3 put the caret at the end, 4 selects the whole label, and 8, 9 and any other
  // non-zero code keep it; 0 leaves the message empty.
  switch (verdict.code) {
    case 0:
      break;
    case 2:
    case 3:
      verdict.message = _("Key label should not end with white-spaces.");
      verdict.caret = Caret::End;
      break;
    case 4:
      verdict.message = _("Please enter a valid key label.");
      verdict.caret = Caret::SelectAll;
      break;
    case 8:
    case 9:
      verdict.message = _("Key label should not start with white-spaces.");
      break;
    default:
      verdict.message = _("Please enter a valid key label.");
      break;
  }
  return verdict;
}

int KeyTypeSelection(CK_KEY_TYPE keyType, CK_ULONG keyValueLength, int current) {
  switch (keyType) {
    case CKK_DES:
      return 0;
    case CKK_DES2:
      return 1;
    case CKK_AES:
      if (keyValueLength == 16) return 2;
      if (keyValueLength == 24) return 3;
      if (keyValueLength == 32) return 4;
      // An AES key of another length keeps the caller's current selection; a type not offered
      // clears it.
      return current;
    default:
      return -1;
  }
}

int KeyValueMaskGroups(CK_KEY_TYPE keyType, CK_ULONG keyValueLength) {
  // Single DES and any unknown type show 8 groups; the others round up to 16, 24 or 32, so a
  // 20-byte AES key shows 24.
  if (keyType != CKK_DES2 && keyType != CKK_AES) return 8;
  if (keyValueLength <= 16) return 16;
  if (keyValueLength <= 24) return 24;
  return 32;
}

AcceptVerdict Accept(const FormInput& input, bool editMode, int editedIndex, const wxString* existingIds,
                     unsigned long count, CK_VEXA_SK_INFO& working) {
  AcceptVerdict refused;
  const auto refuse = [&](const wxString& message, Field field, Caret caret = Caret::Keep) {
    refused.message = message;
    refused.field = field;
    refused.caret = caret;
    return refused;
  };

  // Each value is stored before its check, so a refusal leaves the record holding everything up to
  // and including the refused field.
  working.label = input.label;
  const LabelVerdict label = CheckKeyLabel(input.label);
  if (!label.Accepted()) return refuse(label.message, Field::Label, label.caret);

  working.keyId = input.keyId;
  unsigned long idLength = 0;
  // A length text that does not parse as an unsigned number becomes 0.
  working.keyIdLen = input.keyIdLength.ToULong(&idLength) ? idLength : 0;
  if (working.keyId.empty()) return refuse(_("Please enter a valid key ID."), Field::KeyId);
  if (!isHexByteStringValid(working.keyId))
    return refuse(_("Invalid key ID. It must be in hex format. Each byte must be separated with a space."),
                  Field::KeyId);
  if (!isHexByteStringLengthValid(working.keyId, working.keyIdLen))
    return refuse(_("Invalid key ID. Key ID length not compatible with given length."), Field::KeyId);

  // Blanks are removed on both sides before comparing; the first match decides and is refused
  // unless it is the edited key's own entry, which never happens in add mode where the index is
  // -1.
  if (existingIds != nullptr) {
    wxString bare = working.keyId;
    bare.Replace(" ", "");
    for (unsigned long i = 0; i < count; ++i) {
      wxString other = existingIds[i];
      other.Replace(" ", "");
      if (other != bare) continue;
      if (static_cast<long>(i) != editedIndex) return refuse(_("Please enter a unique key ID."), Field::KeyId);
      break;
    }
  }

  // Edit mode leaves the key type, value length, value and modifiable flag as the working record
  // already holds them.
  if (!editMode) {
    // With no valid type chosen, the record keeps the type and length it already had.
    if (IsKeyTypeIndex(input.keyTypeSelection)) {
      const KeyTypeEntry type = KeyTypeAt(input.keyTypeSelection);
      working.keyType = type.keyType;
      working.keyValueLen = type.keyLength;
    }
    if (input.randomlyGenerated) {
      TolmarFunction::WipeString(working.keyValue);
      working.keyValue = RandomKeyValue(working.keyValueLen);
    } else {
      TolmarFunction::WipeString(working.keyValue);
      working.keyValue = input.keyValue;
      if (working.keyValue.empty()) return refuse(_("Please enter a valid key value."), Field::KeyValue);
      // Upper-cased before the format check, so lower-case hex typed into the value is accepted.
      working.keyValue.MakeUpper();
      if (!isHexByteStringValid(working.keyValue))
        return refuse(_("Invalid key value. It must be in hex format. Each byte must be separated with a space."),
                      Field::KeyValue);
      if (!isHexByteStringLengthValid(working.keyValue, working.keyValueLen))
        return refuse(_("Invalid key value. Key length not compatible with given key type."), Field::KeyValue);
    }
    working.modifiable = input.modifiable;
  }

  // The usage flags are taken in both modes.
  working.derive = input.derive;
  working.encrypt = input.encrypt;
  working.decrypt = input.decrypt;
  working.wrap = input.wrap;
  working.unwrap = input.unwrap;
  working.sign = input.sign;
  working.verify = input.verify;
  AcceptVerdict accepted;
  accepted.accepted = true;
  return accepted;
}

}  // namespace tolmar::skform
