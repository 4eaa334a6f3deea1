// The frame every token and PIN dialog shares: identity, title, buttons,
// status line, end codes, and closing from outside by id and name.
#include <functional>
#include <memory>
#include <new>

#include <wx/button.h>
#include <wx/stattext.h>

#include "ChangePinDlg.h"
#include "DialogTestSupport.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "RenameTokenDlg.h"
#include "UnlockPinDlg.h"

namespace {

using dlgtest::DialogTest;
using dlgtest::Status;

struct FrameCase {
  const char* name;
  int id;
  int minWidth;
  const char* action;
  bool defaultButton;  // Return presses the action
  std::function<std::unique_ptr<TokenDlgBase>(wxWindow*)> make;
};

STRUCT_PIN_SETTINGS DefaultPin(const char* value) {
  STRUCT_PIN_SETTINGS s;
  s.intPinType = PIN_TYPE_DEFAULT;
  s.strDefaultPinValue = value;
  s.intPinMinLen = 4;
  s.intPinMaxLen = 8;
  return s;
}

const FrameCase kCases[] = {
    {"TOLMAR_LOGIN_DLG", 0x1111, 540, "Login", true,
     [](wxWindow* p) { return std::make_unique<LogInDlg>(p, 0x1111, "TOLMAR_LOGIN_DLG", 0, "Token", 16); }},
    {"TOLMAR_CHANGE_PIN_DLG", 0x3333, 536, "Save", true,
     [](wxWindow* p) {
       return std::make_unique<ChangePinDlg>(p, 0x3333, "TOLMAR_CHANGE_PIN_DLG", "Token", 0, 4, 8, 16, true, "");
     }},
    {"TOLMAR_UNLOCK_PIN_DLG", 0x5555, 536, "Save", true,
     [](wxWindow* p) {
       auto d = std::make_unique<UnlockPinDlg>(p, 0x5555, "TOLMAR_UNLOCK_PIN_DLG", "Token");
       d->SetPinLenRange(4, 8, 16);
       return d;
     }},
    {"TOLMAR_RENAME_TOKEN_DLG", 0x444, 476, "Save", true,
     [](wxWindow* p) { return std::make_unique<RenameTokenDlg>(p, 0x444, "TOLMAR_RENAME_TOKEN_DLG", "Token"); }},
    {"TOLMAR_INITIALIZE_TOKEN_DLG", 0x2222, 600, "Initialize Token", false,
     [](wxWindow* p) {
       return std::make_unique<InitializeTokenDlg>(p, 0x2222, "TOLMAR_INITIALIZE_TOKEN_DLG", "", DefaultPin("1234"),
                                                   DefaultPin("87654321"));
     }},
};

class CommonFrame : public DialogTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(CommonFrame, IdentityTitleButtonsAndStatusLine) {
  const FrameCase& c = GetParam();
  std::unique_ptr<TokenDlgBase> d = c.make(Parent());
  EXPECT_EQ(d->GetId(), c.id);
  EXPECT_EQ(d->GetName(), c.name);
  EXPECT_EQ(d->GetTitle(), "Quenta Manager");
  EXPECT_FALSE(d->GetWindowStyleFlag() & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX));
  EXPECT_GE(d->GetSize().GetWidth(), c.minWidth);
  // The action sits on the right, Cancel on its left.
  EXPECT_EQ(kit::Text(*d, "ID_BTN_RIGHT"), c.action);
  EXPECT_EQ(kit::Text(*d, "ID_BTN_LEFT"), "Cancel");
  auto& status = dynamic_cast<wxStaticText&>(kit::Find(*d, "ID_LBL_STATUS"));
  EXPECT_EQ(status.GetLabel(), "");
  EXPECT_EQ(status.GetForegroundColour(), wxColour(255, 0, 0));
  EXPECT_EQ(status.GetFont().GetPointSize(), 10);
  EXPECT_EQ(status.GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
  // Found from outside the way the main window closes open dialogs.
  EXPECT_EQ(wxWindow::FindWindowById(c.id), d.get());

  d->SetStatus("Incorrect User PIN. Please try again.");
  EXPECT_EQ(Status(*d), "Incorrect User PIN. Please try again.");
}

TEST_P(CommonFrame, EveryWayOutButOkEndsWith5104) {
  const FrameCase& c = GetParam();
  std::unique_ptr<TokenDlgBase> d = c.make(Parent());
  bool returnPresses = false;
  m_script.On(c.name, [&](wxDialog& shown) {
    returnPresses = shown.GetDefaultItem() == &kit::Find(shown, "ID_BTN_RIGHT");
    kit::Press(shown, "ID_BTN_LEFT");
  });
  m_script.On(c.name, kit::CloseBox);
  m_script.On(c.name, [&](wxDialog&) { d->ClickCancel(); });
  // The main window's close-all: the dialog found by id and name, forced.
  m_script.On(c.name, [&](wxDialog&) {
    auto* found = wxDynamicCast(wxWindow::FindWindowById(c.id), wxDialog);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->GetName(), c.name);
    found->Close(true);
  });
  EXPECT_EQ(d->ShowModal(), wxID_NO);
  EXPECT_EQ(returnPresses, c.defaultButton);
  EXPECT_EQ(d->ShowModal(), wxID_NO);
  EXPECT_EQ(d->ShowModal(), wxID_NO);
  EXPECT_EQ(d->ShowModal(), wxID_NO);
  EXPECT_EQ(m_script.Pending(), 0u);
}

TEST_P(CommonFrame, DestroyedWhileShownEndsWith5117) {
  const FrameCase& c = GetParam();
  // The toolkit's ShowModal still reads the object after its loop ends, so
  // the storage outlives the destroyed dialog (GTK then warns about the
  // window that is gone).
  alignas(TokenDlgBase) static unsigned char storage[4096];
  std::unique_ptr<TokenDlgBase> made = c.make(Parent());
  ASSERT_LE(sizeof *made, sizeof storage);
  made.reset();
  TokenDlgBase* d = nullptr;
  if (c.id == 0x1111) d = new (storage) LogInDlg(Parent(), c.id, c.name, 0, "Token", 16);
  if (c.id == 0x3333) d = new (storage) ChangePinDlg(Parent(), c.id, c.name, "Token", 0, 4, 8, 16, true, "");
  if (c.id == 0x5555) d = new (storage) UnlockPinDlg(Parent(), c.id, c.name, "Token");
  if (c.id == 0x444) d = new (storage) RenameTokenDlg(Parent(), c.id, c.name, "Token");
  if (c.id == 0x2222)
    d = new (storage) InitializeTokenDlg(Parent(), c.id, c.name, "", DefaultPin("1234"), DefaultPin("87654321"));
  ASSERT_NE(d, nullptr);
  // From a timer, not from the dialog's own queue of calls.
  m_script.On(c.name, [d](wxDialog&) { kit::After(20, [d] { d->~TokenDlgBase(); }); });
  EXPECT_EQ(d->ShowModal(), wxID_IGNORE);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CommonFrame, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                           std::string name = info.param.name;
                           return name.substr(7, name.size() - 11);  // TOLMAR_X_DLG -> X
                         });

}  // namespace
