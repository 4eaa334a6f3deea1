/*
 * Tests the shared widgets on a throwaway frame: the message box dialog, the hex text field and
 * the transparent label. HexTextCtrl's key handling is tested in two ways. Synthetic key events
 * are sent straight to its handler, and real presses and clicks go through wxUIActionSimulator on
 * a shown field; the real ones need the frame to have X focus and the event loop pumped until the
 * effect appears. Offer and ClipboardText put and read clipboard text. The paste tests check that
 * pasted text goes through sanitizePasted and is grouped into pairs the way typing groups it.
 */
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "GuiSupport.h"
#include "HexTextCtrl.h"
#include "Keys.h"
#include "MessageBoxDlg.h"
#include "TolmarControls.h"

namespace {

// Every test gets a fresh top-level parent frame. TearDown destroys it and pumps the loop so the
// frame and its children are actually deleted.
class ControlsTest : public testing::Test {
 protected:
  void TearDown() override {
    m_frame->Destroy();
    Pump(20);
  }
  wxFrame* m_frame = new wxFrame(nullptr, wxID_ANY, "controls");
};

// Runs the box modally and presses what `act` presses once the loop runs.
int RunModal(MessageBoxDlg& box, std::function<void()> act) {
  // CallAfter queues `act` on the event loop that ShowModal starts, so the press happens while the
  // box is modal and ends it. The result is the id the box ends with.
  box.CallAfter(std::move(act));
  return box.ShowModal();
}

// Sends a button event straight to the button's handler, without a real mouse, so the handler runs
// before this returns.
void Click(wxButton* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

TEST_F(ControlsTest, MessageBoxWithOkOnly) {
  MessageBoxDlg box(m_frame, "ignored", "Certificate has been exported.", false);
  EXPECT_EQ(box.GetId(), -61167);
  EXPECT_EQ(box.GetName(), "TOLMAR_MESSAGE_BOX_DLG");
  EXPECT_EQ(box.GetTitle(), "Quenta Manager");
  EXPECT_EQ(box.GetMessageLabel()->GetLabel(), "Certificate has been exported.");
  EXPECT_FALSE(box.GetLeftButton()->IsShown());
  EXPECT_EQ(box.GetRightButton()->GetLabel(), "OK");
  EXPECT_EQ(RunModal(box, [&] { Click(box.GetRightButton()); }), wxID_OK);
  // Closing the box without pressing a button ends it with wxID_NO.
  EXPECT_EQ(RunModal(box, [&] { box.Close(); }), wxID_NO);
}

TEST_F(ControlsTest, MessageBoxWithYesAndNo) {
  MessageBoxDlg box(m_frame, "", "Delete the certificate?", true);
  EXPECT_TRUE(box.GetLeftButton()->IsShown());
  EXPECT_EQ(box.GetLeftButton()->GetLabel(), "No");
  EXPECT_EQ(box.GetRightButton()->GetLabel(), "Yes");
  // No gives wxID_NO, and Yes gives wxID_OK, the same id as the lone OK button.
  EXPECT_EQ(RunModal(box, [&] { Click(box.GetLeftButton()); }), wxID_NO);
  EXPECT_EQ(RunModal(box, [&] { Click(box.GetRightButton()); }), wxID_OK);
}

TEST_F(ControlsTest, LongMessageWrapsAndTheBoxGrows) {
  MessageBoxDlg shortBox(m_frame, "", "Short.", true);
  wxString text;
  // 150 repetitions give a 750-character message, far wider than one line.
  for (int i = 0; i < 150; ++i) text += "word ";
  MessageBoxDlg longBox(m_frame, "", text, true);
  // The label wraps at no more than 520 pixels, so the long text makes the box taller rather than
  // wider.
  EXPECT_LE(longBox.GetMessageLabel()->GetSize().GetWidth(), 520);
  EXPECT_GT(longBox.GetSize().GetHeight(), shortBox.GetSize().GetHeight());
}

class HexTextCtrlTest : public ControlsTest {
 protected:
  // Sends only a key-down event, with the given code and Shift state, to the field's handler. The
  // text that appears is whatever the control's key handler writes for it.
  void Type(int keyCode, bool shift = false) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = keyCode;
    key.m_shiftDown = shift;
    key.SetEventObject(m_hex);
    m_hex->GetEventHandler()->ProcessEvent(key);
  }
  HexTextCtrl* m_hex = new HexTextCtrl(m_frame, wxID_ANY);
};

TEST_F(HexTextCtrlTest, TypingAtTheEndGroupsPairs) {
  Type('1');
  Type('2');
  Type('A');
  EXPECT_EQ(m_hex->GetValue(), "12 A");
  Type('G');  // no character
  EXPECT_EQ(m_hex->GetValue(), "12 A");
  Type('B');
  Type('C');
  // A blank is written before each new pair, so after "12 AB", typing C gives "12 AB C" rather
  // than "12 ABC".
  EXPECT_EQ(m_hex->GetValue(), "12 AB C");
  Type('G');  // a blank still comes where one is due
  EXPECT_EQ(m_hex->GetValue(), "12 AB C");
  Type(WXK_NUMPAD7);
  // The numpad 7 writes '7', the same as the main-row digit.
  EXPECT_EQ(m_hex->GetValue(), "12 AB C7");
  Type('8', true);  // Shift with a digit writes no digit, only the blank now due
  EXPECT_EQ(m_hex->GetValue(), "12 AB C7 ");
  Type('F', true);  // letters whatever the Shift state
  EXPECT_EQ(m_hex->GetValue(), "12 AB C7 F");
}

TEST_F(HexTextCtrlTest, TypingInTheMiddleKeepsPairsApart) {
  m_hex->ChangeValue("12 AB");
  m_hex->SetInsertionPoint(1);
  Type('F');
  // At caret 1 in "12 AB", F pairs with the 1 as "1F", and the displaced 2 gets a blank of its
  // own.
  EXPECT_EQ(m_hex->GetValue(), "1F 2 AB");
  m_hex->SetInsertionPoint(2);
  Type(WXK_LEFT);  // utility keys are left to the field
  EXPECT_EQ(m_hex->GetValue(), "1F 2 AB");
}

// Puts text on the clipboard, or into the primary selection.
void Offer(const wxString& text, bool primary = false) {
  wxTheClipboard->UsePrimarySelection(primary);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
  wxTheClipboard->UsePrimarySelection(false);
}

TEST(HexTextCtrlPaste, FilterKeepsWhatTypingCouldWrite) {
  // Only hex digits survive, with letters upper-cased, and every other character, blank or line
  // break is dropped: "0a 1B-zz\n2c g9" keeps 0a1B2c9 and becomes "0A1B2C9".
  EXPECT_EQ(HexTextCtrl::sanitizePasted("0a 1B-zz\n2c g9"), "0A1B2C9");
  EXPECT_EQ(HexTextCtrl::sanitizePasted(wxString::FromUTF8("\xC3\xA9\xEF\xBC\xA1")), "");  // no look-alikes
  EXPECT_EQ(HexTextCtrl::sanitizePasted(""), "");
}

TEST_F(HexTextCtrlTest, PastedTextIsTypedThroughTheFilter) {
  Offer("0a 1b:2C xyz 3");
  m_hex->Paste();
  // "0a 1b:2C xyz 3" filters to "0A1B2C3", which is then written in blank-separated pairs.
  EXPECT_EQ(m_hex->GetValue(), "0A 1B 2C 3");
  // Over a selection, in the middle: the pairs stay apart as typing keeps them.
  m_hex->SetSelection(3, 5);
  Offer("f-f");
  m_hex->Paste();
  EXPECT_EQ(m_hex->GetValue(), "0A FF 2C 3");
  // Nothing acceptable: nothing changes.
  Offer("xyz");
  m_hex->SetInsertionPointEnd();
  m_hex->Paste();
  EXPECT_EQ(m_hex->GetValue(), "0A FF 2C 3");
}

TEST_F(ControlsTest, MultiLinePasteAndMiddleClickAreFiltered) {
  m_frame->SetSize(500, 200);
  auto* field = new HexTextCtrl(m_frame, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(411, 50),
                                wxTE_MULTILINE | wxTE_WORDWRAP);
  m_frame->Show();
  // Waits up to 3000 ms for the field to be mapped on screen. The extra pump lets pending window
  // events run before the paste.
  ASSERT_TRUE(PumpUntil([&] { return field->IsShownOnScreen(); }, 3000));
  Pump(200);
  Offer("de ad be ef");
  field->Paste();
  EXPECT_EQ(field->GetValue(), "DE AD BE EF");

  // A real middle click (XTest): the primary selection goes in filtered,
  // and the toolkit's own unfiltered paste does not happen as well.
  field->ChangeValue(wxEmptyString);
  Offer("ca fe xyz", true);
  wxUIActionSimulator mouse;
  // A point 20 by 15 pixels inside the field's 411 by 50 rectangle, so the middle click lands in
  // the text.
  mouse.MouseMove(field->GetScreenRect().GetTopLeft() + wxPoint(20, 15));
  Pump(100);
  mouse.MouseClick(wxMOUSE_BTN_MIDDLE);
  // The value is not asserted until after a further pump, so that a second, unfiltered insert from
  // the toolkit would also show up.
  PumpUntil([&] { return !field->GetValue().empty(); }, 3000);
  Pump(200);
  EXPECT_EQ(field->GetValue(), "CA FE");
  // The toolkit keeps what the primary selection offers until it is cleared.
  wxTheClipboard->UsePrimarySelection(true);
  if (wxTheClipboard->Open()) {
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
  }
  wxTheClipboard->UsePrimarySelection(false);
}

// Real key presses (XTest) into a shown single-line and multi-line field.
class HexTextCtrlKeysTest : public ControlsTest {
 protected:
  // m_fields[0] is the single-line field and m_fields[1] the multi-line one. Waiting on the second
  // field means both are on screen.
  void SetUp() override {
    m_frame->SetSize(500, 200);
    m_fields = {new HexTextCtrl(m_frame, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(411, 30)),
                new HexTextCtrl(m_frame, wxID_ANY, wxEmptyString, wxPoint(10, 60), wxSize(411, 50),
                                wxTE_MULTILINE | wxTE_WORDWRAP)};
    m_frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return m_fields[1]->IsShownOnScreen(); }, 3000));
    // Keys go to the window with the X focus.
    ASSERT_TRUE(kit::ActivateForKeys(*m_frame));
  }
  // Waits until the toolkit reports the field as focused, then pumps a little more so that focus
  // events have run before any key arrives.
  void Focus(HexTextCtrl* field) {
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; }, 3000));
    Pump(30);
  }
  // The field's text with the caret at `at`, focused.
  void Start(HexTextCtrl* field, const wxString& text, long at) {
    // The value and caret are set after focusing, so they are exactly what the key presses meet.
    Focus(field);
    field->ChangeValue(text);
    field->SetInsertionPoint(at);
  }
  // Runs `press` and waits until the field has seen the release of its
  // last key (`last`): the presses before it have been handled by then.
  void PressAndWait(HexTextCtrl* field, int last, const std::function<void(wxUIActionSimulator&)>& press) {
    bool released = false;
    auto onUp = [&released, last](wxKeyEvent& event) {
      if (event.GetKeyCode() == last) released = true;
      event.Skip();
    };
    // Bound only for this call, and the handler calls Skip so the field still handles the release
    // itself.
    field->Bind(wxEVT_KEY_UP, onUp);
    wxUIActionSimulator keys;
    press(keys);
    // On timeout, the key code is streamed into the failure message to show which key never
    // arrived.
    EXPECT_TRUE(PumpUntil([&] { return released; }, 3000)) << last;
    Pump(20);
    field->Unbind(wxEVT_KEY_UP, onUp);
  }
  // Reads Unicode text from the normal clipboard. It returns an empty string if the clipboard
  // cannot be opened or holds no text.
  static wxString ClipboardText() {
    wxString text;
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) text = data.GetText();
      wxTheClipboard->Close();
    }
    return text;
  }
  std::vector<HexTextCtrl*> m_fields;
};

// Each lone modifier and Ctrl chord must leave the text and caret untouched at every caret
// position 0 to 8, in both fields: 2 × 9 × 6 = 108 runs.
TEST_F(HexTextCtrlKeysTest, KeysThatChangeNothingAtEveryCaretPosition) {
  const wxString text = "0A 1B 2C";
  const struct {
    const char* name;
    int last;  // the key released last
    std::function<void(wxUIActionSimulator&)> press;
  } keys[] = {
      {"Shift", WXK_SHIFT, [](wxUIActionSimulator& k) { k.KeyDown(WXK_SHIFT); k.KeyUp(WXK_SHIFT); }},
      {"Ctrl", WXK_CONTROL, [](wxUIActionSimulator& k) { k.KeyDown(WXK_CONTROL); k.KeyUp(WXK_CONTROL); }},
      {"Alt", WXK_ALT, [](wxUIActionSimulator& k) { k.KeyDown(WXK_ALT); k.KeyUp(WXK_ALT); }},
      {"Ctrl+G", WXK_CONTROL, [](wxUIActionSimulator& k) { k.Char('g', wxMOD_CONTROL); }},
      {"Ctrl+1", WXK_CONTROL, [](wxUIActionSimulator& k) { k.Char('1', wxMOD_CONTROL); }},
      {"Ctrl+Shift+B", WXK_CONTROL, [](wxUIActionSimulator& k) { k.Char('b', wxMOD_CONTROL | wxMOD_SHIFT); }},
  };
  for (HexTextCtrl* field : m_fields) {
    const char* kind = field->IsMultiLine() ? "multi-line" : "single-line";
    for (long at = 0; at <= static_cast<long>(text.length()); ++at) {
      // For a chord, the last key released is Ctrl, so waiting on WXK_CONTROL covers the letter or
      // digit too.
      for (const auto& key : keys) {
        Start(field, text, at);
        PressAndWait(field, key.last, key.press);
        EXPECT_EQ(field->GetValue(), text) << kind << ", " << key.name << " at " << at;
        EXPECT_EQ(field->GetInsertionPoint(), at) << kind << ", " << key.name << " at " << at;
      }
    }
    // The same field still takes a typed digit where the caret is.
    Start(field, text, 2);
    PressAndWait(field, 'F', [](wxUIActionSimulator& k) { k.Char('f'); });
    // At caret 2, just after "0A", the typed F starts a new pair with a blank on each side.
    EXPECT_EQ(field->GetValue(), "0A F 1B 2C") << kind;
  }
}

TEST_F(HexTextCtrlKeysTest, SelectAllCopyCutAndPasteFromTheKeyboard) {
  for (HexTextCtrl* field : m_fields) {
    const char* kind = field->IsMultiLine() ? "multi-line" : "single-line";
    wxUIActionSimulator keys;
    Start(field, "0A 1B 2C", 4);
    // Ctrl+A must select all 8 characters and must not write an 'A'.
    keys.Char('a', wxMOD_CONTROL);
    const auto selection = [field] {
      long from = 0, to = 0;
      field->GetSelection(&from, &to);
      return std::make_pair(from, to);
    };
    EXPECT_TRUE(PumpUntil([&] { return selection() == std::make_pair(0L, 8L); }, 3000)) << kind;
    EXPECT_EQ(field->GetValue(), "0A 1B 2C") << kind;

    // Emptying the clipboard first means the wait below can only succeed once the copy has really
    // landed.
    Offer("");
    field->SetSelection(3, 5);
    keys.Char('c', wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == "1B"; }, 3000)) << kind;
    EXPECT_EQ(field->GetValue(), "0A 1B 2C") << kind;

    Offer("");
    field->SetSelection(0, 3);
    keys.Char('x', wxMOD_CONTROL);
    // Cutting positions 0 to 3 removes "0A " including its blank, which leaves "1B 2C".
    EXPECT_TRUE(PumpUntil([&] { return field->GetValue() == "1B 2C"; }, 3000)) << kind << ": " << field->GetValue();
    EXPECT_EQ(ClipboardText(), "0A ") << kind;

    // The pasted text goes through the filter, as typing would write it.
    Offer("de:ad zz");
    field->SetInsertionPointEnd();
    keys.Char('v', wxMOD_CONTROL);
    // "de:ad zz" filters to "DEAD", which is written at the end after a blank as "DE AD".
    EXPECT_TRUE(PumpUntil([&] { return field->GetValue() == "1B 2C DE AD"; }, 3000))
        << kind << ": " << field->GetValue();
    // A further pump checks that no second, unfiltered paste follows the filtered one.
    Pump(50);
    EXPECT_EQ(field->GetValue(), "1B 2C DE AD") << kind;
  }
}

TEST(HexTextCtrlKeys, Classification) {
  const int utility[] = {WXK_BACK, WXK_TAB,  WXK_SPACE,       WXK_DELETE,      WXK_END,          WXK_HOME,
                         WXK_LEFT, WXK_RIGHT, WXK_NUMPAD_HOME, WXK_NUMPAD_LEFT, WXK_NUMPAD_RIGHT, WXK_NUMPAD_END};
  for (int key : utility)
    EXPECT_TRUE(HexTextCtrl::isUtilityKey(key)) << key;
  // Up, Down and Return are left out of the utility set, while Left, Right, Home and End are in
  // it.
  for (int key : {int(WXK_UP), int(WXK_DOWN), int(WXK_NUMPAD_UP), int('A'), int('0'), int(WXK_RETURN)})
    EXPECT_FALSE(HexTextCtrl::isUtilityKey(key));
  for (int key : {int(WXK_SHIFT), int(WXK_CONTROL), int(WXK_ALT), int(WXK_WINDOWS_LEFT), int(WXK_CAPITAL)})
    EXPECT_TRUE(HexTextCtrl::isModifierKey(key)) << key;
  for (int key : {int('A'), int('0'), int(WXK_BACK), int(WXK_NUMPAD0), int(WXK_UP)})
    EXPECT_FALSE(HexTextCtrl::isModifierKey(key)) << key;
  EXPECT_EQ(HexTextCtrl::sanitizeInput('a', false), 0);  // letters arrive upper-case
  EXPECT_EQ(HexTextCtrl::sanitizeInput('F', true), 'F');
  EXPECT_EQ(HexTextCtrl::sanitizeInput('G', false), 0);
  EXPECT_EQ(HexTextCtrl::sanitizeInput('9', false), '9');
  // Shift with a main-row digit writes nothing.
  EXPECT_EQ(HexTextCtrl::sanitizeInput('9', true), 0);
  // A numpad digit still gives its digit with Shift down, unlike the '9' just above.
  EXPECT_EQ(HexTextCtrl::sanitizeInput(WXK_NUMPAD0, true), '0');
  // Converts a numpad key code to the matching character, here '9'.
  EXPECT_EQ(HexTextCtrl::normalizeNumpadKeyCode(WXK_NUMPAD9), '9');
}

TEST_F(ControlsTest, TransparentLabelIsKnownByNameAndTransparent) {
  auto* label = new myTransparentStaticText(m_frame, wxID_ANY, "Version 4.0", wxDefaultPosition, wxDefaultSize,
                                            wxALIGN_LEFT);
  EXPECT_TRUE(label->HasFlag(wxTRANSPARENT_WINDOW));
  EXPECT_EQ(label->GetLabel(), "Version 4.0");
  // Creating the class by name through wx's runtime type system shows it is registered as a
  // dynamic class derived from wxStaticText. The unique_ptr deletes the unparented instance.
  std::unique_ptr<wxObject> made(wxCreateDynamicObject("myTransparentStaticText"));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(wxCLASSINFO(wxStaticText)));
}

}  // namespace
