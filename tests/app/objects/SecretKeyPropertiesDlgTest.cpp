// The secret key properties form, shown for real: add and edit mode, the
// label check, the key ID kept in step with its length, the value checks,
// Default, Clear and the close box.
#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/uiaction.h>

#include "DialogScript.h"
#include "GuiApp.h"
#include "DialogTestSupport.h"
#include "Keys.h"
#include "Language.h"
#include "SecretKeyForm.h"
#include "SecretKeyPropertiesDlg.h"
#include "Snapshot.h"

namespace {

using dlgtest::Utf8;
namespace sk = tolmar::skform;

using Dlg = SecretKeyPropertiesDlg;

class SecretKeyPropertiesDlgTest : public dlgtest::DialogTest {
 protected:
  // Add mode, as the manager opens it, checking against the listed IDs.
  std::unique_ptr<Dlg> AddForm() {
    // An empty key ID with index -1 means no listed key is being edited. m_ids with count 2 holds
    // the IDs the new key must differ from.
    return std::make_unique<Dlg>(Parent(), Dlg::kWindowId, Dlg::kWindowName, "", -1, m_ids, 2, false,
                                 CK_VEXA_SK_INFO());
  }
  // The form's status line, where each refusal shows its message.
  static std::string Status(wxDialog& d) { return Utf8(kit::Text(d, "ID_STATICTEXT1")); }
  // wxSpinButton::SetValue raises no event. So a wxEVT_SPIN carrying the new position is sent to
  // the button's own handler, as a click would.
  static void Spin(wxDialog& d, int value) {
    auto& spin = dynamic_cast<wxSpinButton&>(kit::Find(d, "ID_SPINBUTTON_KEYIDLEN"));
    spin.SetValue(value);
    wxSpinEvent event(wxEVT_SPIN, spin.GetId());
    event.SetEventObject(&spin);
    event.SetPosition(value);
    spin.GetEventHandler()->ProcessEvent(event);
  }
  static bool Checked(wxDialog& d, const char* name) {
    return dynamic_cast<wxCheckBox&>(kit::Find(d, name)).GetValue();
  }

  // Ten slots, two of them filled; the count 2 passed with the array tells the form how many to
  // check.
  wxString m_ids[10] = {"01 02 03", "AA BB"};
};

// All eight usage check boxes of the form.
const char* const kFlags[] = {"ID_CHK_MODIFIABLE", "ID_CHK_DERIVE", "ID_CHK_ENCRYPT", "ID_CHK_DECRYPT",
                              "ID_CHK_WRAP",       "ID_CHK_UNWRAP", "ID_CHK_SIGN",    "ID_CHK_VERIFY"};

// The buttons exchange their labels once shown; each keeps room for the
// word it then shows, in every language and both modes.
TEST_F(SecretKeyPropertiesDlgTest, ButtonsFitTheirWordsInEveryLanguage) {
  for (const char* code : {"en", "pt_BR", "bg", "es"}) {
    kit::ScopedLanguage language(code);
    for (const bool edit : {false, true}) {
      CK_VEXA_SK_INFO key;
      key.keyId = "01 02 03";
      key.keyIdLen = 3;
      // In edit mode the form gets m_ids[0] at index 0 as its own ID, so it opens as it would for
      // a listed key.
      Dlg d(Parent(), Dlg::kWindowId, Dlg::kWindowName, edit ? "01 02 03" : "", edit ? 0 : -1, m_ids, 2, edit, key);
      m_script.On(Dlg::kWindowName, [&](wxDialog& shown) {
        // ClippedControls names each control whose text does not fit. An empty list means every
        // button shows its whole word.
        EXPECT_EQ(kit::ClippedControls(shown), std::vector<std::string>{}) << code << (edit ? " edit" : " add");
        // Closing by the box ends ShowModal, so the loop moves on to the next mode and language.
        kit::CloseBox(shown);
      });
      d.ShowModal();
    }
  }
}

TEST_F(SecretKeyPropertiesDlgTest, AddModeOpensWithDefaultsAndAddsAtOnce) {
  auto d = AddForm();
  EXPECT_EQ(d->GetId(), 0x22);
  EXPECT_EQ(d->GetName(), "TOLMAR_SECRET_KEY_PROPERTIES_DLG");
  EXPECT_EQ(d->GetTitle(), "Quenta Manager - Secret Key Properties");
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_LABEL"), "Created by PIRELL");
    const wxString id = kit::Text(shown, "ID_TEXTCTRL_KEYID");
    EXPECT_TRUE(sk::isHexByteStringValid(id)) << id;
    // The add form opens with a random ID of 32 bytes, and the length field agrees.
    EXPECT_TRUE(sk::isHexByteStringLengthValid(id, 32)) << id;
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "32");
    EXPECT_EQ(kit::Text(shown, "ID_CBX_KEY_TYPE"), "Single DES");
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_VAL"), "");
    // Random generation is the default value source, so the value field is empty and disabled.
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_TXT_KEY_VAL"));
    EXPECT_TRUE(dynamic_cast<wxRadioButton&>(kit::Find(shown, "ID_RAD_RANDOMLY_GENERATED")).GetValue());
    for (const char* flag : kFlags) EXPECT_TRUE(Checked(shown, flag)) << flag;
    // Left to right "Default", "Clear", "Add"; each button keeps its handler.
    EXPECT_EQ(kit::Text(shown, "ID_BTN_ADD_OR_EDIT"), "Default");
    EXPECT_EQ(kit::Text(shown, "ID_BTN_CLEAR"), "Clear");
    EXPECT_EQ(kit::Text(shown, "ID_BTN_DEFAULT"), "Add");
    EXPECT_EQ(Status(shown), "");
    kit::Pump(400);  // check marks fade in
    EXPECT_NE(kit::SavePng(shown, "secret-key-properties-add"), "");
    // ID_BTN_DEFAULT now reads "Add", so this press adds the key; the defaults need no change.
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d->ShowModal(), wxID_OK);
  const CK_VEXA_SK_INFO& key = d->GetKeyInfo();
  EXPECT_EQ(key.label, "Created by PIRELL");
  EXPECT_EQ(key.keyType, CKK_DES);
  // Single DES brings an 8-byte random value, and the ID keeps its 32 bytes.
  EXPECT_EQ(key.keyValueLen, 8u);
  EXPECT_TRUE(sk::isHexByteStringLengthValid(key.keyValue, 8)) << key.keyValue;
  EXPECT_EQ(key.keyIdLen, 32u);
  EXPECT_TRUE(key.modifiable && key.derive && key.encrypt && key.decrypt && key.wrap && key.unwrap && key.sign &&
              key.verify);
}

TEST_F(SecretKeyPropertiesDlgTest, LabelIsCheckedOnEveryChange) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    auto& label = dynamic_cast<wxTextCtrl&>(kit::Find(shown, "ID_TXT_KEY_LABEL"));
    // Each kit::Type runs the label check. An empty label also puts the focus back in the label
    // field.
    kit::Type(shown, "ID_TXT_KEY_LABEL", "");
    EXPECT_EQ(Status(shown), "Please enter a valid key label.");
    EXPECT_EQ(dlgtest::FocusedName(shown, "ID_TXT_KEY_LABEL"), "ID_TXT_KEY_LABEL");
    kit::Type(shown, "ID_TXT_KEY_LABEL", "Work key");
    EXPECT_EQ(Status(shown), "");
    kit::Type(shown, "ID_TXT_KEY_LABEL", "Work key ");
    EXPECT_EQ(Status(shown), "Key label should not end with white-spaces.");
    // The caret stays after the 9 characters typed; the check does not move it.
    EXPECT_EQ(label.GetInsertionPoint(), 9);
    kit::Type(shown, "ID_TXT_KEY_LABEL", "Work\x01key");
    EXPECT_EQ(Status(shown), "Please enter a valid key label.");
    long from = 0, to = 0;
    label.GetSelection(&from, &to);
    // A control character selects the whole 8-character label, so the next keys replace it.
    EXPECT_EQ(std::make_pair(from, to), std::make_pair(0L, 8L));
    // A label that begins with a blank is refused by "Add" too.
    kit::Type(shown, "ID_TXT_KEY_LABEL", " Work key");
    EXPECT_EQ(Status(shown), "Key label should not start with white-spaces.");
    // The refused "Add" keeps the dialog open, with the focus back on the label.
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_TRUE(shown.IsModal());
    EXPECT_EQ(dlgtest::FocusedName(shown, "ID_TXT_KEY_LABEL"), "ID_TXT_KEY_LABEL");
    // No 33rd character.
    kit::Type(shown, "ID_TXT_KEY_LABEL", "");
    label.SetFocus();
    ASSERT_EQ(dlgtest::FocusedName(shown, "ID_TXT_KEY_LABEL"), "ID_TXT_KEY_LABEL");
    wxUIActionSimulator keys;
    keys.Text("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ");
    // Waits until 32 characters are in. The extra pump would let any later key show up if it were
    // accepted.
    kit::PumpUntil([&] { return label.GetValue().length() >= 32; }, 3000);
    kit::Pump(100);
    EXPECT_EQ(label.GetValue(), "abcdefghijklmnopqrstuvwxyzABCDEF");
    kit::CloseBox(shown);
  });
  // The close box ends the form with wxID_NO.
  EXPECT_EQ(d->ShowModal(), wxID_NO);
}

TEST_F(SecretKeyPropertiesDlgTest, KeyIdFollowsItsLength) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    // Emptied: "00" and one byte (the field is mended once the edit is
    // over).
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "");
    // The length drops to 1 at once, while the text is mended to "00" only after the event loop
    // runs.
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "1");
    kit::Pump(50);
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), "00");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "1");
    // Blanks alone end the same way.
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "   ");
    kit::Pump(50);
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "1");
    // Three blanks count as no bytes and end at one byte, like the empty field. The text is
    // checked by its byte count rather than its exact form.
    EXPECT_EQ(sk::getHexByteStringLength(kit::Text(shown, "ID_TEXTCTRL_KEYID").ToStdString()), 1u);
    // A 33rd byte is cut; the length never shows more than 32.
    wxString bytes33;
    // Bytes 00 to 20 hex, 33 of them in 98 characters.
    for (int i = 0; i < 33; ++i) bytes33 += wxString::Format(i ? " %02X" : "%02X", i);
    kit::Type(shown, "ID_TEXTCTRL_KEYID", bytes33);
    kit::Pump(50);
    // Left(95) keeps 32 bytes with their 31 blanks (32 * 3 - 1).
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), bytes33.Left(95));
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "32");
    // One spin step adds or removes one byte.
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "0A 1B 2C");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "3");
    // Raising the length from 3 to 4 appends a 00 byte. The two steps down then drop the last two
    // bytes.
    Spin(shown, 4);
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), "0A 1B 2C 00");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "4");
    Spin(shown, 3);
    Spin(shown, 2);
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), "0A 1B");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "2");
    // Randomize: a new ID of the length shown, each press another.
    kit::Press(shown, "ID_BTN_RANDOMIZE");
    const wxString first = kit::Text(shown, "ID_TEXTCTRL_KEYID");
    EXPECT_TRUE(sk::isHexByteStringLengthValid(first, 2)) << first;
    bool changed = false;
    // Up to five more presses, since a random two-byte ID may repeat by chance.
    for (int i = 0; i < 5 && !changed; ++i) {
      kit::Press(shown, "ID_BTN_RANDOMIZE");
      changed = kit::Text(shown, "ID_TEXTCTRL_KEYID") != first;
    }
    EXPECT_TRUE(changed);
    // Two blanks between the bytes: still two bytes, and accepted.
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "0A  1B");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "2");
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d->ShowModal(), wxID_OK);
  // The ID is kept exactly as typed, double blank included, while its length counts two bytes.
  EXPECT_EQ(d->GetKeyInfo().keyId, "0A  1B");
  EXPECT_EQ(d->GetKeyInfo().keyIdLen, 2u);
}

// Keys go to the window with the X focus.
void ActivateForKeys(wxDialog& dialog) { ASSERT_TRUE(kit::ActivateForKeys(dialog)); }

// The user's own keys and clicks in the key ID field: the field mends
// itself (the 33rd byte cut, "00" in an empty field) after each edit.
TEST_F(SecretKeyPropertiesDlgTest, KeyIdTypedByTheUser) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    ActivateForKeys(shown);
    auto& field = dlgtest::Field(shown, "ID_TEXTCTRL_KEYID");
    const wxString random = field.GetValue();
    // 95 characters: the random 32-byte ID the add form opens with.
    ASSERT_EQ(random.length(), 95u);
    // Waits up to 3 s for both the text and the length, then pumps 100 ms more and checks again,
    // so a late mend is caught.
    const auto settled = [&](const wxString& text, const char* length) {
      const bool reached = kit::PumpUntil(
          [&] { return field.GetValue() == text && kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN") == length; }, 3000);
      kit::Pump(100);  // and it stays so
      return reached && field.GetValue() == text && kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN") == length;
    };
    wxUIActionSimulator input;
    // A click on the end of the last line, then End.
    const wxRect box = field.GetScreenRect();
    // Just inside the bottom-right corner, at the end of the field's last line.
    input.MouseMove(box.GetBottomRight() - wxPoint(12, 10));
    kit::Pump(50);
    input.MouseClick();
    kit::Pump(100);
    // End puts the caret at the very end wherever the click landed.
    input.Char(WXK_END);
    ASSERT_TRUE(kit::PumpUntil([&] { return field.GetInsertionPoint() == field.GetLastPosition(); }, 3000))
        << field.GetInsertionPoint();
    ASSERT_EQ(dlgtest::FocusedName(shown, "ID_TEXTCTRL_KEYID"), "ID_TEXTCTRL_KEYID");
    // A 33rd byte is cut back: the blank due before it and the digit go.
    input.Char('7');
    EXPECT_TRUE(settled(random, "32")) << field.GetValue();
    input.Char('b');
    input.Char('9');
    // "b" and "9" are cut the same way, so the field still ends as it began.
    EXPECT_TRUE(settled(random, "32")) << field.GetValue();
    // Backspace takes the last digit; the field keeps 32 bytes.
    input.Char(WXK_END);
    input.Char(WXK_BACK);
    // 94 characters: the last byte keeps one digit, yet the length still reads 32.
    EXPECT_TRUE(settled(random.Left(94), "32")) << field.GetValue();
    // Ctrl+A selects the whole ID and writes nothing.
    input.Char('a', wxMOD_CONTROL);
    // The whole 94-character text is selected, from 0 to 94.
    EXPECT_TRUE(kit::PumpUntil([&] { return dlgtest::Selection(shown, "ID_TEXTCTRL_KEYID") == std::make_pair(0L, 94L); },
                               3000));
    EXPECT_EQ(field.GetValue(), random.Left(94));
    // Backspace over all of it: "00" and one byte.
    input.Char(WXK_BACK);
    EXPECT_TRUE(settled("00", "1")) << field.GetValue();
    // Down to nothing again, one key at a time.
    input.Char(WXK_END);
    // The first backspace leaves "0" and the second an empty field. Both end as "00".
    input.Char(WXK_BACK);
    input.Char(WXK_BACK);
    EXPECT_TRUE(settled("00", "1")) << field.GetValue();
    // Typed bytes after it are counted as they come.
    input.Char(WXK_END);
    // Typed lower-case digits show in upper case, split into bytes by blanks: "1a2b" after the
    // "00" becomes "00 1A 2B".
    input.Text("1a2b");
    EXPECT_TRUE(settled("00 1A 2B", "3")) << field.GetValue();
    EXPECT_FALSE(kit::SavePng(shown, "secret-key-properties-typed-id").empty());
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d->ShowModal(), wxID_OK);
  EXPECT_EQ(d->GetKeyInfo().keyId, "00 1A 2B");
  EXPECT_EQ(d->GetKeyInfo().keyIdLen, 3u);
}

TEST_F(SecretKeyPropertiesDlgTest, KeyIdAndValueRefusals) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    // kit::Type sets the text directly, so the lower-case hex stays as typed and the Add check
    // refuses it.
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "0a 1b");
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_EQ(Status(shown), "Invalid key ID. It must be in hex format. Each byte must be separated with a space.");
    EXPECT_EQ(dlgtest::FocusedName(shown, "ID_TEXTCTRL_KEYID"), "ID_TEXTCTRL_KEYID");
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "AA  BB");  // a listed key's ID, blanks aside
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_EQ(Status(shown), "Please enter a unique key ID.");
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "AA BC");
    // AES 192 with a value of 23 bytes.
    kit::Choose(shown, "ID_CBX_KEY_TYPE", 3);
    kit::Tick(shown, "ID_RAD_SET_VALUE");
    EXPECT_TRUE(kit::IsEnabled(shown, "ID_TXT_KEY_VAL"));
    // Choosing to set the value fills the field with 24 zero bytes, the size for AES 192.
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_VAL"), sk::createZeroesByteString(24));
    kit::Type(shown, "ID_TXT_KEY_VAL", sk::createZeroesByteString(23));
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_EQ(Status(shown), "Invalid key value. Key length not compatible with given key type.");
    EXPECT_EQ(dlgtest::FocusedName(shown, "ID_TXT_KEY_VAL"), "ID_TXT_KEY_VAL");
    kit::Type(shown, "ID_TXT_KEY_VAL", "");
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_EQ(Status(shown), "Please enter a valid key value.");
    kit::Pump(400);  // check marks fade in
    EXPECT_NE(kit::SavePng(shown, "secret-key-properties-refused"), "");
    // The refusals leave the flags and the chosen value source as they were.
    for (const char* flag : kFlags) EXPECT_TRUE(Checked(shown, flag)) << flag;
    EXPECT_TRUE(dynamic_cast<wxRadioButton&>(kit::Find(shown, "ID_RAD_SET_VALUE")).GetValue());
    // Any label change empties the status line again.
    kit::Type(shown, "ID_TXT_KEY_LABEL", "AES 192 key");
    EXPECT_EQ(Status(shown), "");
    wxString value;
    // 24 bytes written in lower case. The value check takes them, and the stored value comes back
    // in upper case.
    for (int i = 0; i < 24; ++i) value += wxString::Format(i ? " %02x" : "%02x", 0xA0 + i);
    kit::Type(shown, "ID_TXT_KEY_VAL", value);
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d->ShowModal(), wxID_OK);
  const CK_VEXA_SK_INFO& key = d->GetKeyInfo();
  EXPECT_EQ(key.keyType, CKK_AES);
  EXPECT_EQ(key.keyValueLen, 24u);
  // Left(8) is the first three bytes with the blanks between them.
  EXPECT_EQ(key.keyValue.Left(8), "A0 A1 A2");
  EXPECT_EQ(key.keyId, "AA BC");
}

TEST_F(SecretKeyPropertiesDlgTest, RandomValueOfTheChosenType) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    // Index 1 is Double DES. With random generation still chosen, the value field stays disabled.
    kit::Choose(shown, "ID_CBX_KEY_TYPE", 1);
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_TXT_KEY_VAL"));
    kit::Tick(shown, "ID_CHK_SIGN", false);
    kit::Tick(shown, "ID_CHK_MODIFIABLE", false);
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d->ShowModal(), wxID_OK);
  const CK_VEXA_SK_INFO& key = d->GetKeyInfo();
  EXPECT_EQ(key.keyType, CKK_DES2);
  EXPECT_EQ(key.keyValueLen, 16u);
  EXPECT_TRUE(sk::isHexByteStringLengthValid(key.keyValue, 16)) << key.keyValue;
  EXPECT_FALSE(key.sign);
  EXPECT_FALSE(key.modifiable);
  // Only the two unticked flags change; verify stays checked.
  EXPECT_TRUE(key.verify);
}

TEST_F(SecretKeyPropertiesDlgTest, DefaultAndClear) {
  auto d = AddForm();
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    // Index 4 is AES 256, as the check after Clear shows.
    kit::Choose(shown, "ID_CBX_KEY_TYPE", 4);
    kit::Tick(shown, "ID_RAD_SET_VALUE");
    kit::Tick(shown, "ID_CHK_WRAP", false);
    // Two spin steps down, from 32 bytes to 30.
    Spin(shown, 31);
    Spin(shown, 30);
    ASSERT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "30");
    // Clear empties the label and fills ID and value with zero bytes of the current sizes, 30 and
    // 32. Type and flags are left as they were.
    kit::Press(shown, "ID_BTN_CLEAR");
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_LABEL"), "");
    EXPECT_EQ(Status(shown), "Please enter a valid key label.");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), sk::createZeroesByteString(30));
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_VAL"), sk::createZeroesByteString(32));
    EXPECT_EQ(kit::Text(shown, "ID_CBX_KEY_TYPE"), "AES 256");  // left as it was
    EXPECT_FALSE(Checked(shown, "ID_CHK_WRAP"));
    EXPECT_EQ(dlgtest::FocusedName(shown, "ID_TXT_KEY_LABEL"), "ID_TXT_KEY_LABEL");
    // "Default" is the left button.
    kit::Press(shown, "ID_BTN_ADD_OR_EDIT");
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_LABEL"), "Created by PIRELL");
    EXPECT_EQ(Status(shown), "");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "32");
    EXPECT_TRUE(sk::isHexByteStringLengthValid(kit::Text(shown, "ID_TEXTCTRL_KEYID"), 32));
    EXPECT_EQ(kit::Text(shown, "ID_CBX_KEY_TYPE"), "Single DES");
    EXPECT_TRUE(dynamic_cast<wxRadioButton&>(kit::Find(shown, "ID_RAD_RANDOMLY_GENERATED")).GetValue());
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_VAL"), "");
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_TXT_KEY_VAL"));
    for (const char* flag : kFlags) EXPECT_TRUE(Checked(shown, flag)) << flag;
    // The left button stays enabled after "Default", as it was before the press.
    EXPECT_TRUE(kit::IsEnabled(shown, "ID_BTN_ADD_OR_EDIT"));
    kit::CloseBox(shown);
  });
  EXPECT_EQ(d->ShowModal(), wxID_NO);
}

TEST_F(SecretKeyPropertiesDlgTest, EditModeKeepsTypeValueAndModifiable) {
  // A listed key whose ID is m_ids[1]. Fields not set here, such as wrap and verify, stay false.
  CK_VEXA_SK_INFO key;
  key.label = "Listed key";
  key.keyType = CKK_AES;
  key.keyValueLen = 16;
  key.keyId = "AA BB";
  key.keyIdLen = 2;
  key.modifiable = CK_TRUE;
  key.encrypt = CK_TRUE;
  key.sign = CK_TRUE;
  // Index 1 points at the key's own entry in m_ids, so its own ID is not counted as taken.
  Dlg d(Parent(), Dlg::kWindowId, Dlg::kWindowName, key.keyId, 1, m_ids, 2, true, key);
  m_script.On(Dlg::kWindowName, [](wxDialog& shown) {
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_LABEL"), "Listed key");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYID"), "AA BB");
    EXPECT_EQ(kit::Text(shown, "ID_TEXTCTRL_KEYIDLEN"), "2");
    EXPECT_EQ(kit::Text(shown, "ID_CBX_KEY_TYPE"), "AES 128");
    // The key carries no value, so the field shows the placeholder string of its 16 bytes.
    EXPECT_EQ(kit::Text(shown, "ID_TXT_KEY_VAL"), sk::createXXByteString(16));
    for (const char* off : {"ID_CBX_KEY_TYPE", "ID_RAD_SET_VALUE", "ID_RAD_RANDOMLY_GENERATED", "ID_TXT_KEY_VAL",
                            "ID_CHK_MODIFIABLE"})
      EXPECT_FALSE(kit::IsEnabled(shown, off)) << off;
    // Neither value source is checked: the key's value stays as it is.
    for (const char* choice : {"ID_RAD_SET_VALUE", "ID_RAD_RANDOMLY_GENERATED"})
      EXPECT_FALSE(dynamic_cast<wxRadioButton&>(kit::Find(shown, choice)).GetValue()) << choice;
    EXPECT_TRUE(Checked(shown, "ID_CHK_MODIFIABLE"));
    EXPECT_TRUE(Checked(shown, "ID_CHK_ENCRYPT"));
    EXPECT_FALSE(Checked(shown, "ID_CHK_WRAP"));
    EXPECT_EQ(kit::Text(shown, "ID_BTN_DEFAULT"), "Edit");
    EXPECT_EQ(kit::Text(shown, "ID_BTN_ADD_OR_EDIT"), "Default");
    kit::Pump(400);  // check marks fade in
    EXPECT_NE(kit::SavePng(shown, "secret-key-properties-edit"), "");
    // Another key's ID is refused; its own is not.
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "01 02 03");
    kit::Press(shown, "ID_BTN_DEFAULT");
    EXPECT_EQ(Status(shown), "Please enter a unique key ID.");
    // "Default" leaves the edit-mode controls disabled.
    kit::Press(shown, "ID_BTN_ADD_OR_EDIT");
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_CBX_KEY_TYPE"));
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_TXT_KEY_VAL"));
    EXPECT_FALSE(kit::IsEnabled(shown, "ID_CHK_MODIFIABLE"));
    kit::Type(shown, "ID_TXT_KEY_LABEL", "Renamed");
    kit::Type(shown, "ID_TEXTCTRL_KEYID", "AA BB");
    kit::Tick(shown, "ID_CHK_DECRYPT", false);
    kit::Tick(shown, "ID_CHK_MODIFIABLE", false);  // disabled: not read
    kit::Press(shown, "ID_BTN_DEFAULT");
  });
  ASSERT_EQ(d.ShowModal(), wxID_OK);
  const CK_VEXA_SK_INFO& edited = d.GetKeyInfo();
  EXPECT_EQ(edited.label, "Renamed");
  EXPECT_EQ(edited.keyId, "AA BB");
  EXPECT_EQ(edited.keyIdLen, 2u);
  EXPECT_FALSE(edited.decrypt);
  EXPECT_TRUE(edited.verify);  // "Default" checked every flag
  EXPECT_EQ(edited.keyType, CKK_AES);
  EXPECT_EQ(edited.keyValueLen, 16u);
  EXPECT_TRUE(edited.modifiable);
  // With neither value source chosen no value is returned, and the key's value on the token stays
  // as it is.
  EXPECT_EQ(edited.keyValue, "");
}

}  // namespace
