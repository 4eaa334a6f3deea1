// The secret key properties form's rules without its window: key types,
// byte strings, the key ID kept in step with its length, random values, the
// label check and the order of the checks at "Add"/"Edit".
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/defs.h>

#include "SecretKeyForm.h"

namespace {

namespace sk = tolmar::skform;

// Converted through UTF-8 explicitly so the comparison with narrow literals does not depend on the
// current locale.
std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

TEST(SecretKeyForm, KeyTypeTable) {
  struct Row {
    int index;
    const char* text;
    CK_KEY_TYPE type;
    CK_ULONG length;
    int limit;
  };
  // Each row gives the combo index, the shown name, the PKCS#11 key type, the key length in bytes
  // and the character limit of the value field.
  const Row rows[] = {
      {0, "Single DES", CKK_DES, 8, 23}, {1, "Triple DES", CKK_DES2, 16, 47}, {2, "AES 128", CKK_AES, 16, 47},
      {3, "AES 192", CKK_AES, 24, 71},   {4, "AES 256", CKK_AES, 32, 95},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Utf8(sk::KeyTypeText(row.index)), row.text);
    EXPECT_EQ(sk::KeyTypeAt(row.index).keyType, row.type);
    EXPECT_EQ(sk::getKeyLengthFromKeyType(row.index), row.length);
    EXPECT_EQ(sk::KeyTypeAt(row.index).limit, row.limit);
    // The limit is three characters a byte less the last blank.
    EXPECT_EQ(static_cast<CK_ULONG>(row.limit), 3 * row.length - 1);
  }
  // Indexes outside 0 to 4 fall back to Single DES's length and limit but have no name and are not
  // counted as a key type index.
  for (int none : {-1, 5, 99}) {
    EXPECT_FALSE(sk::IsKeyTypeIndex(none));
    EXPECT_EQ(sk::getKeyLengthFromKeyType(none), 8u);
    EXPECT_EQ(sk::KeyTypeAt(none).limit, 23);
    EXPECT_EQ(sk::KeyTypeText(none), "");
  }
}

TEST(SecretKeyForm, ByteStringBuilders) {
  // Groups are joined by single blanks, three bytes giving "XX XX XX"; a count of zero or below
  // gives an empty string.
  EXPECT_EQ(sk::createXXByteString(3), "XX XX XX");
  EXPECT_EQ(sk::createXXByteString(1), "XX");
  EXPECT_EQ(sk::createXXByteString(0), "");
  EXPECT_EQ(sk::createXXByteString(-2), "");
  EXPECT_EQ(sk::createZeroesByteString(4), "00 00 00 00");
  EXPECT_EQ(sk::createZeroesByteString(0), "");
  EXPECT_EQ(sk::removeSpaces(" 0A\t1B\n2C\v\f\r "), "0A1B2C");
  // Characters are regrouped in pairs after blanks are removed, so "0A1B 2C3" becomes "0A 1B 2C 3"
  // with the odd last character alone.
  EXPECT_EQ(sk::stringifyByteString("0A1B 2C3"), "0A 1B 2C 3");
  EXPECT_EQ(sk::stringifyByteString(""), "");
  EXPECT_EQ(sk::convertStdStringToWxString(sk::convertWxStringToStdString("0A 1B")), "0A 1B");
}

struct HexCase {
  const char* text;
  // pieces counts the blank-separated groups; valid requires every group to be two upper-case hex
  // digits, and an empty or all-blank string passes.
  size_t pieces;  // getHexByteStringLength
  bool valid;     // isHexByteStringValid
};

class HexStrings : public testing::TestWithParam<HexCase> {};

TEST_P(HexStrings, CountedAndChecked) {
  const HexCase& c = GetParam();
  EXPECT_EQ(sk::getHexByteStringLength(c.text), c.pieces);
  EXPECT_EQ(sk::isHexByteStringValid(c.text), c.valid);
  // The length check must match the piece count exactly, so one more is refused.
  EXPECT_TRUE(sk::isHexByteStringLengthValid(c.text, c.pieces));
  EXPECT_FALSE(sk::isHexByteStringLengthValid(c.text, c.pieces + 1));
}

// A tab does not part groups, so "0A\t1B" is one invalid piece; runs of blanks and blanks at
// either end still count as one separator.
INSTANTIATE_TEST_SUITE_P(SecretKeyForm, HexStrings,
                         testing::Values(HexCase{"", 0, true}, HexCase{"   ", 0, true},
                                         HexCase{"0A 1B 2C", 3, true}, HexCase{"0A  1B", 2, true},
                                         HexCase{" 0A 1B ", 2, true}, HexCase{"0a 1B", 2, false},
                                         HexCase{"0A 1", 2, false}, HexCase{"0A1B", 1, false},
                                         HexCase{"0G", 1, false}, HexCase{"0A\t1B", 1, false}));

// Upper-case hex digits, space and the arrow, Home and End keys (main and numpad) pass; other
// letters, lower case, Backspace, Delete, Return and Tab do not.
TEST(SecretKeyForm, KeysAllowed) {
  for (int key : {int('A'), int('F'), int('0'), int('9'), int(WXK_SPACE), int(WXK_END), int(WXK_HOME), int(WXK_LEFT),
                  int(WXK_UP), int(WXK_RIGHT), int(WXK_DOWN), int(WXK_NUMPAD0), int(WXK_NUMPAD9),
                  int(WXK_NUMPAD_HOME), int(WXK_NUMPAD_LEFT), int(WXK_NUMPAD_UP), int(WXK_NUMPAD_RIGHT),
                  int(WXK_NUMPAD_DOWN), int(WXK_NUMPAD_END)})
    EXPECT_TRUE(sk::isKeyAllowed(key, false)) << key;
  for (int key : {int('G'), int('a'), int(WXK_BACK), int(WXK_DELETE), int(WXK_RETURN), int(WXK_TAB)})
    EXPECT_FALSE(sk::isKeyAllowed(key, false)) << key;
  // With the second argument true, the main-row digit '5' is refused while numpad 5 and the letter
  // 'C' still pass.
  EXPECT_FALSE(sk::isKeyAllowed('5', true));
  EXPECT_TRUE(sk::isKeyAllowed(WXK_NUMPAD5, true));
  EXPECT_TRUE(sk::isKeyAllowed('C', true));
}

struct SyncCase {
  const char* text;
  bool appendZero;
  // The byte count to show; appendZero asks the caller to add "00", and cutFrom is where to cut
  // the text, or -1 to keep it.
  int length;
  long cutFrom;
};

class KeyIdSync : public testing::TestWithParam<SyncCase> {};

TEST_P(KeyIdSync, LengthFollowsTheBytes) {
  const SyncCase& c = GetParam();
  const sk::KeyIdSync sync = sk::SyncKeyId(c.text);
  EXPECT_EQ(sync.appendZero, c.appendZero);
  EXPECT_EQ(sync.length, c.length);
  EXPECT_EQ(sync.cutFrom, c.cutFrom);
}

// Pairs joined by single blanks, so n bytes take 3n-1 characters: 32 bytes are 95 characters, and
// a 33rd byte starts with the blank at position 95.
std::string Bytes(int count, const char* pair = "0A") {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + pair;
  return text;
}
// Kept at namespace scope so the c_str() pointers held by the cases below stay valid for as long
// as the suite runs.
const std::string k32 = Bytes(32);
const std::string k33 = Bytes(33);
const std::string k32Blank = Bytes(32) + " ";
const std::string k32Typed = Bytes(32) + " 1";

INSTANTIATE_TEST_SUITE_P(
    SecretKeyForm, KeyIdSync,
    testing::Values(SyncCase{"", true, 1, -1},           // emptied: "00" is appended
                    SyncCase{"  ", true, 1, -1},         // only blanks: the same, and no endless cutting
                    SyncCase{"0A", false, 1, -1},
                    SyncCase{"0A ", false, 1, -1},       // the blank typed before the next byte stays
                    SyncCase{"0A  1B", false, 2, -1},    // extra blanks between bytes stay
                    SyncCase{"0A1B2C", false, 1, -1},    // one piece until blanks part it
                    SyncCase{k32.c_str(), false, 32, -1},
                    SyncCase{k32Blank.c_str(), false, 32, -1},
                    SyncCase{k32Typed.c_str(), false, 32, 95},  // a 33rd byte goes with the blank before it
                    SyncCase{k33.c_str(), false, 32, 95}));

TEST(SecretKeyForm, SpinStepsAddOrRemoveOneByte) {
  // Asking for more bytes than present appends " 00"; asking for fewer gives a cut position, 2 of
  // "0A 1B 2C" cutting at 5 to keep "0A 1B".
  sk::KeyIdSpin spin = sk::SpinKeyId("0A 1B 2C", 4);
  EXPECT_TRUE(spin.editable);
  EXPECT_EQ(spin.append, " 00");
  EXPECT_EQ(spin.cutFrom, -1);
  spin = sk::SpinKeyId("0A 1B 2C", 2);
  EXPECT_EQ(spin.append, "");
  EXPECT_EQ(spin.cutFrom, 5);  // "0A 1B"
  spin = sk::SpinKeyId("0A  1B 2C", 1);
  EXPECT_EQ(spin.cutFrom, 2);  // by bytes, whatever the blanks
  spin = sk::SpinKeyId("0A ", 2);
  EXPECT_EQ(spin.append, "00");  // no second blank after the one typed
  spin = sk::SpinKeyId("0A 1B", 2);
  EXPECT_EQ(spin.append, "");
  EXPECT_EQ(spin.cutFrom, -1);
  // 33 is held at 32, and 32 bytes are already there, so nothing is added or cut.
  spin = sk::SpinKeyId(wxString(k32), 33);  // beyond the range: held at 32
  EXPECT_EQ(spin.append, "");
  EXPECT_EQ(spin.cutFrom, -1);
}

TEST(SecretKeyForm, RandomKeyIdsAndValuesUseEveryByte) {
  std::set<wxString> ids;
  bool high = false;
  for (int i = 0; i < 20; ++i) {
    const wxString id = sk::RandomKeyId(32);
    EXPECT_EQ(sk::getHexByteStringLength(id.ToStdString()), 32u);
    EXPECT_TRUE(sk::isHexByteStringValid(id)) << id;
    ids.insert(id);
    const wxString value = sk::RandomKeyValue(16);
    EXPECT_TRUE(sk::isHexByteStringLengthValid(value, 16));
    EXPECT_TRUE(sk::isHexByteStringValid(value));
    // Bytes above 0x1F turn up: the whole byte range is drawn.
    for (size_t k = 0; k < value.length(); k += 3) high = high || value[k] > '1';
  }
  EXPECT_EQ(ids.size(), 20u);  // no two the same, even within one second
  EXPECT_TRUE(high);
  // A request for 40 bytes is capped at 32; RandomKeyValue(0) is empty and 64 gives 32 bytes.
  EXPECT_EQ(sk::getHexByteStringLength(sk::RandomKeyId(1).ToStdString()), 1u);
  EXPECT_EQ(sk::getHexByteStringLength(sk::RandomKeyId(40).ToStdString()), 32u);
  EXPECT_EQ(sk::RandomKeyValue(0), "");
  EXPECT_TRUE(sk::isHexByteStringLengthValid(sk::RandomKeyValue(64), 32));
}

// Code 0 accepts; any other code carries a message and how the caret should move. An all-blank
// label reports the leading-blank rule (code 9), not the trailing one.
TEST(SecretKeyForm, LabelCheck) {
  struct Case {
    const char* label;
    int code;
    const char* message;
    sk::Caret caret;
  };
  const Case cases[] = {
      {"Created by PIRELL", 0, "", sk::Caret::Keep},
      {"", 1, "Please enter a valid key label.", sk::Caret::Keep},
      {"Key ", 2, "Key label should not end with white-spaces.", sk::Caret::End},
      {"Key\t\t", 3, "Key label should not end with white-spaces.", sk::Caret::End},
      {"Ke\x01y", 4, "Please enter a valid key label.", sk::Caret::SelectAll},
      {" Key", 8, "Key label should not start with white-spaces.", sk::Caret::Keep},
      {"   ", 9, "Key label should not start with white-spaces.", sk::Caret::Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const sk::LabelVerdict verdict = sk::CheckKeyLabel(wxString::FromUTF8(c.label));
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_EQ(verdict.Accepted(), c.code == 0);
    EXPECT_EQ(Utf8(verdict.message), c.message);
    EXPECT_EQ(verdict.caret, c.caret);
  }
}

TEST(SecretKeyForm, EditModeShowsTypeAndMask) {
  // DES and DES2 pick their index whatever the length; AES picks by 16, 24 or 32 bytes and keeps
  // the current selection for any other length; a type not in the table gives -1.
  EXPECT_EQ(sk::KeyTypeSelection(CKK_DES, 8, 3), 0);
  EXPECT_EQ(sk::KeyTypeSelection(CKK_DES2, 0, 3), 1);
  EXPECT_EQ(sk::KeyTypeSelection(CKK_AES, 16, 0), 2);
  EXPECT_EQ(sk::KeyTypeSelection(CKK_AES, 24, 0), 3);
  EXPECT_EQ(sk::KeyTypeSelection(CKK_AES, 32, 0), 4);
  EXPECT_EQ(sk::KeyTypeSelection(CKK_AES, 20, 3), 3);  // unchanged
  EXPECT_EQ(sk::KeyTypeSelection(CKK_DES3, 24, 3), -1);
  // AES value lengths round up to 16, 24 or 32 groups, 17 becoming 24; DES2 always shows 16, and
  // the other types shown here show 8, DES3 included.
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_AES, 16), 16);
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_AES, 17), 24);
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_AES, 32), 32);
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_DES2, 0), 16);
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_DES, 8), 8);
  EXPECT_EQ(sk::KeyValueMaskGroups(CKK_DES3, 24), 8);
}

// ---------------------------------------------------------------------------
// Accepting the form

class Accept : public testing::Test {
 protected:
  // A form that passes every check; each refusal case below changes only what it needs from this
  // one.
  sk::FormInput Valid() const {
    sk::FormInput in;
    in.label = "Created by PIRELL";
    in.keyId = "0A 1B";
    in.keyIdLength = "2";
    in.keyTypeSelection = 0;
    in.randomlyGenerated = true;
    in.modifiable = in.derive = in.encrypt = in.decrypt = true;
    in.wrap = in.unwrap = in.sign = in.verify = true;
    return in;
  }
  // Passes the first three of the ten ID slots as the listed keys; in edit mode index names the
  // slot of the key being edited.
  sk::AcceptVerdict Run(const sk::FormInput& in, bool edit = false, int index = -1) {
    return sk::Accept(in, edit, index, m_ids, 3, m_working);
  }
  wxString m_ids[10] = {"01 02", "AA BB CC", "0A 1C"};
  // The record Accept fills when the form is accepted; some tests preset it to stand for the key
  // being edited.
  CK_VEXA_SK_INFO m_working;
};

TEST_F(Accept, RefusalsInOrder) {
  struct Case {
    const char* what;
    void (*change)(sk::FormInput&);
    const char* message;
    sk::Field field;
  };
  // Each case breaks one rule of the valid form and names the field that gets focus. "listed ID"
  // shows IDs are compared by bytes, not text: "AA BB  CC" with two blanks still matches "AA BB
  // CC".
  const Case cases[] = {
      {"empty label", [](sk::FormInput& in) { in.label = ""; }, "Please enter a valid key label.", sk::Field::Label},
      {"blank first", [](sk::FormInput& in) { in.label = " Key"; }, "Key label should not start with white-spaces.",
       sk::Field::Label},
      {"empty ID", [](sk::FormInput& in) { in.keyId = ""; }, "Please enter a valid key ID.", sk::Field::KeyId},
      {"lower-case ID", [](sk::FormInput& in) { in.keyId = "0a 1b"; },
       "Invalid key ID. It must be in hex format. Each byte must be separated with a space.", sk::Field::KeyId},
      {"ID length", [](sk::FormInput& in) { in.keyIdLength = "3"; },
       "Invalid key ID. Key ID length not compatible with given length.", sk::Field::KeyId},
      {"listed ID", [](sk::FormInput& in) { in.keyId = "AA BB  CC"; in.keyIdLength = "3"; },
       "Please enter a unique key ID.", sk::Field::KeyId},
      {"empty value", [](sk::FormInput& in) { in.randomlyGenerated = false; in.keyValue = ""; },
       "Please enter a valid key value.", sk::Field::KeyValue},
      {"bad value", [](sk::FormInput& in) { in.randomlyGenerated = false; in.keyValue = "0G 00 00 00 00 00 00 00"; },
       "Invalid key value. It must be in hex format. Each byte must be separated with a space.", sk::Field::KeyValue},
      {"AES 192 of 23 bytes",
       [](sk::FormInput& in) {
         in.randomlyGenerated = false;
         // Index 3 is AES 192, which needs 24 bytes, so 23 fails on length, not on format.
         in.keyTypeSelection = 3;
         in.keyValue = wxString(Bytes(23));
       },
       "Invalid key value. Key length not compatible with given key type.", sk::Field::KeyValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sk::FormInput in = Valid();
    c.change(in);
    const sk::AcceptVerdict verdict = Run(in);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(Utf8(verdict.message), c.message);
    EXPECT_EQ(verdict.field, c.field);
  }
}

TEST_F(Accept, AddModeHandsOverEveryField) {
  sk::FormInput in = Valid();
  in.label = "AB";
  in.keyId = "0A  1B";  // two blanks: still two bytes
  in.keyTypeSelection = 3;
  in.randomlyGenerated = false;
  // A lower-case value is accepted and stored upper-cased, unlike a lower-case key ID, which is
  // refused.
  in.keyValue = wxString(Bytes(24, "0f")).Lower();
  in.modifiable = false;
  in.sign = false;
  ASSERT_TRUE(Run(in).accepted);
  EXPECT_EQ(m_working.label, "AB");
  EXPECT_EQ(m_working.keyId, "0A  1B");
  // The ID length is counted in bytes, 2, whatever the blanks in the stored text.
  EXPECT_EQ(m_working.keyIdLen, 2u);
  EXPECT_EQ(m_working.keyType, CKK_AES);
  EXPECT_EQ(m_working.keyValueLen, 24u);
  EXPECT_EQ(m_working.keyValue, wxString(Bytes(24, "0F")));  // upper case
  EXPECT_FALSE(m_working.modifiable);
  EXPECT_FALSE(m_working.sign);
  EXPECT_TRUE(m_working.verify && m_working.derive && m_working.encrypt && m_working.decrypt && m_working.wrap &&
              m_working.unwrap);
}

TEST_F(Accept, RandomValueHasTheTypesLength) {
  sk::FormInput in = Valid();
  // With random generation on, the value is drawn at the selected type's length: Triple DES gives
  // 16 bytes.
  in.keyTypeSelection = 1;
  ASSERT_TRUE(Run(in).accepted);
  EXPECT_EQ(m_working.keyType, CKK_DES2);
  EXPECT_EQ(m_working.keyValueLen, 16u);
  EXPECT_TRUE(sk::isHexByteStringLengthValid(m_working.keyValue, 16));
  EXPECT_TRUE(sk::isHexByteStringValid(m_working.keyValue));
}

TEST_F(Accept, NoSelectionKeepsTheRecordsTypeAndLength) {
  m_working.keyType = CKK_AES;
  m_working.keyValueLen = 16;
  sk::FormInput in = Valid();
  // No selection leaves the recorded type in place, and the random value follows the record's
  // 16-byte length.
  in.keyTypeSelection = -1;
  ASSERT_TRUE(Run(in).accepted);
  EXPECT_EQ(m_working.keyType, CKK_AES);
  EXPECT_TRUE(sk::isHexByteStringLengthValid(m_working.keyValue, 16));
}

TEST_F(Accept, EditModeKeepsTypeValueAndModifiable) {
  m_working.keyType = CKK_AES;
  m_working.keyValueLen = 32;
  m_working.modifiable = CK_TRUE;
  sk::FormInput in = Valid();
  in.keyId = "AA BB CC";  // the edited key's own ID
  in.keyIdLength = "3";
  in.keyTypeSelection = 0;
  in.randomlyGenerated = false;
  // Not checked in edit mode; the stored value comes out empty, while type, length and modifiable
  // keep the record's values and the other flags follow the form.
  in.keyValue = "XX XX";
  in.modifiable = false;
  in.wrap = false;
  // Slot 1 holds "AA BB CC", so the key's own ID does not count as a duplicate.
  ASSERT_TRUE(Run(in, true, 1).accepted);
  EXPECT_EQ(m_working.keyType, CKK_AES);
  EXPECT_EQ(m_working.keyValueLen, 32u);
  EXPECT_EQ(m_working.keyValue, "");
  EXPECT_TRUE(m_working.modifiable);
  EXPECT_FALSE(m_working.wrap);
  EXPECT_EQ(m_working.keyIdLen, 3u);
  // Another listed key's ID is still refused.
  EXPECT_EQ(Utf8(Run(in, true, 0).message), "Please enter a unique key ID.");
}

}  // namespace
