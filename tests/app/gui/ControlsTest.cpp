#include <memory>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "GuiSupport.h"
#include "HexTextCtrl.h"
#include "MessageBoxDlg.h"
#include "TolmarControls.h"

namespace {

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
  box.CallAfter(std::move(act));
  return box.ShowModal();
}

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
  EXPECT_EQ(RunModal(box, [&] { box.Close(); }), wxID_NO);
}

TEST_F(ControlsTest, MessageBoxWithYesAndNo) {
  MessageBoxDlg box(m_frame, "", "Delete the certificate?", true);
  EXPECT_TRUE(box.GetLeftButton()->IsShown());
  EXPECT_EQ(box.GetLeftButton()->GetLabel(), "No");
  EXPECT_EQ(box.GetRightButton()->GetLabel(), "Yes");
  EXPECT_EQ(RunModal(box, [&] { Click(box.GetLeftButton()); }), wxID_NO);
  EXPECT_EQ(RunModal(box, [&] { Click(box.GetRightButton()); }), wxID_OK);
}

TEST_F(ControlsTest, LongMessageWrapsAndTheBoxGrows) {
  MessageBoxDlg shortBox(m_frame, "", "Short.", true);
  wxString text;
  for (int i = 0; i < 150; ++i) text += "word ";
  MessageBoxDlg longBox(m_frame, "", text, true);
  EXPECT_LE(longBox.GetMessageLabel()->GetSize().GetWidth(), 520);
  EXPECT_GT(longBox.GetSize().GetHeight(), shortBox.GetSize().GetHeight());
}

class HexTextCtrlTest : public ControlsTest {
 protected:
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
  EXPECT_EQ(m_hex->GetValue(), "12 AB C");
  Type('G');  // a blank still comes where one is due
  EXPECT_EQ(m_hex->GetValue(), "12 AB C");
  Type(WXK_NUMPAD7);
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
  EXPECT_EQ(HexTextCtrl::sanitizePasted("0a 1B-zz\n2c g9"), "0A1B2C9");
  EXPECT_EQ(HexTextCtrl::sanitizePasted(wxString::FromUTF8("\xC3\xA9\xEF\xBC\xA1")), "");  // no look-alikes
  EXPECT_EQ(HexTextCtrl::sanitizePasted(""), "");
}

TEST_F(HexTextCtrlTest, PastedTextIsTypedThroughTheFilter) {
  Offer("0a 1b:2C xyz 3");
  m_hex->Paste();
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
  mouse.MouseMove(field->GetScreenRect().GetTopLeft() + wxPoint(20, 15));
  Pump(100);
  mouse.MouseClick(wxMOUSE_BTN_MIDDLE);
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

TEST(HexTextCtrlKeys, Classification) {
  const int utility[] = {WXK_BACK, WXK_TAB,  WXK_SPACE,       WXK_DELETE,      WXK_END,          WXK_HOME,
                         WXK_LEFT, WXK_RIGHT, WXK_NUMPAD_HOME, WXK_NUMPAD_LEFT, WXK_NUMPAD_RIGHT, WXK_NUMPAD_END};
  for (int key : utility)
    EXPECT_TRUE(HexTextCtrl::isUtilityKey(key)) << key;
  for (int key : {int(WXK_UP), int(WXK_DOWN), int(WXK_NUMPAD_UP), int('A'), int('0'), int(WXK_RETURN)})
    EXPECT_FALSE(HexTextCtrl::isUtilityKey(key));
  EXPECT_EQ(HexTextCtrl::sanitizeInput('a', false), 0);  // letters arrive upper-case
  EXPECT_EQ(HexTextCtrl::sanitizeInput('F', true), 'F');
  EXPECT_EQ(HexTextCtrl::sanitizeInput('G', false), 0);
  EXPECT_EQ(HexTextCtrl::sanitizeInput('9', false), '9');
  EXPECT_EQ(HexTextCtrl::sanitizeInput('9', true), 0);
  EXPECT_EQ(HexTextCtrl::sanitizeInput(WXK_NUMPAD0, true), '0');
  EXPECT_EQ(HexTextCtrl::normalizeNumpadKeyCode(WXK_NUMPAD9), '9');
}

TEST_F(ControlsTest, TransparentLabelIsKnownByNameAndTransparent) {
  auto* label = new myTransparentStaticText(m_frame, wxID_ANY, "Version 4.0", wxDefaultPosition, wxDefaultSize,
                                            wxALIGN_LEFT);
  EXPECT_TRUE(label->HasFlag(wxTRANSPARENT_WINDOW));
  EXPECT_EQ(label->GetLabel(), "Version 4.0");
  std::unique_ptr<wxObject> made(wxCreateDynamicObject("myTransparentStaticText"));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(wxCLASSINFO(wxStaticText)));
}

}  // namespace
