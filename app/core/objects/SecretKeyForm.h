// What the secret key properties form decides: the key types it offers with
// their lengths, the texts of hexadecimal byte pairs, keeping the key ID in
// step with its length, random key IDs and values, the label check and the
// order of the checks when the form is accepted. No window code, so every
// rule can be tested without a display.
#pragma once

#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "SecretKeyInfo.h"

namespace tolmar::skform {

// The longest key ID in bytes, and the range of its spin button.
constexpr int kMaxKeyIdLength = 32;
// The longest key value in bytes.
constexpr CK_ULONG kMaxKeyValueLength = 32;
constexpr int kKeyTypeCount = 5;

// One entry of the key type choice. `text` is a message identifier (null
// for "no selection"); `limit` the characters of the key value field: three
// a byte less the last blank.
struct KeyTypeEntry {
  const char* text;
  CK_KEY_TYPE keyType;
  CK_ULONG keyLength;
  int limit;
};
// The entry at a choice index; any other index (no selection) has no key
// type, 8 bytes and 23 characters.
KeyTypeEntry KeyTypeAt(int index);
bool IsKeyTypeIndex(int index);
// The five entry texts, translated, in index order.
wxString KeyTypeText(int index);

// Where each blank-separated piece of a text starts and ends (one past);
// a run of blanks is one separator.
struct Piece {
  size_t from;
  size_t to;
};
std::vector<Piece> Pieces(const wxString& text);

// Byte strings: texts of hexadecimal pairs separated by blanks.
wxString createXXByteString(int count);
wxString createZeroesByteString(int count);
CK_ULONG getKeyLengthFromKeyType(int index);
// Pieces between single blanks that are not empty.
size_t getHexByteStringLength(const std::string& text);
// Every blank-separated token is two of 0-9 or A-F (upper case only).
bool isHexByteStringValid(const wxString& text);
bool isHexByteStringLengthValid(const wxString& text, CK_ULONG count);
std::string convertWxStringToStdString(const wxString& text);
wxString convertStdStringToWxString(const std::string& text);
std::string removeSpaces(const std::string& text);
// The characters without white space, regrouped in pairs.
std::string stringifyByteString(const std::string& text);
// Keys a hexadecimal field may take: A-F, 0-9 (unless digits are
// excluded), the space bar, the cursor keys and the keypad's digits and
// cursor keys.
bool isKeyAllowed(int keyCode, bool digitsExcluded);

// Keeping the key ID field in step with the length field and spin button,
// run on every change of the key ID.
struct KeyIdSync {
  bool appendZero = false;  // no byte left: "00" is appended (which runs the sync again)
  int length = 0;           // bytes to show in the length field and spin button
  long cutFrom = -1;        // more than 32 bytes: remove from here to the end; -1 none
};
KeyIdSync SyncKeyId(const wxString& text);

// A step of the spin button to `length` bytes: the text the key ID field
// then holds (bytes appended as "00" or cut from the end).
struct KeyIdSpin {
  bool editable = true;
  wxString append;   // appended to the field
  long cutFrom = -1;  // or: removed from here to the end; -1 none
};
KeyIdSpin SpinKeyId(const wxString& text, int length);

// Random bytes from RAND_bytes as upper-case pairs: a key ID of `length`
// bytes (1 to 32), and a key value of `length` bytes (at most 32).
wxString RandomKeyId(int length);
wxString RandomKeyValue(CK_ULONG length);

// Where the caret goes when a field is sent back to the user.
enum class Caret { Keep, End, SelectAll };
enum class Field { None, Label, KeyId, KeyValue };

// The label check, on every change of the label field and first thing when
// the form is accepted.
struct LabelVerdict {
  int code = 0;         // TolmarFunction::CheckLabel
  wxString message;     // the status line; empty: emptied
  Caret caret = Caret::Keep;
  bool Accepted() const { return code == 0; }
};
LabelVerdict CheckKeyLabel(const wxString& label);

// Edit mode: the key type entry of a key (-1 clears the selection;
// `current` is kept for an AES key of another length), and the "XX" groups
// of the mask shown instead of its value.
int KeyTypeSelection(CK_KEY_TYPE keyType, CK_ULONG keyValueLength, int current);
int KeyValueMaskGroups(CK_KEY_TYPE keyType, CK_ULONG keyValueLength);

// What the form's controls hold when it is accepted.
struct FormInput {
  wxString label;
  wxString keyId;
  wxString keyIdLength;  // the length field's text
  int keyTypeSelection = -1;
  bool randomlyGenerated = true;
  wxString keyValue;
  bool modifiable = false, derive = false, encrypt = false, decrypt = false;
  bool wrap = false, unwrap = false, sign = false, verify = false;
};

struct AcceptVerdict {
  bool accepted = false;
  wxString message;  // refused: the status line
  Field field = Field::None;
  Caret caret = Caret::Keep;
};

// The checks of "Add"/"Edit" in order; the working record receives each
// value as its step is reached. `editedIndex` is -1 in add mode; the
// first `count` entries of `existingIds` are the key IDs already listed.
AcceptVerdict Accept(const FormInput& input, bool editMode, int editedIndex, const wxString* existingIds,
                     unsigned long count, CK_VEXA_SK_INFO& working);

}  // namespace tolmar::skform
