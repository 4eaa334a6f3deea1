// Escape pressed for real (XTest) in every dialog of the application acts
// as the dialog's cancel: its own end code, as its close box gives; the
// About box has an OK button for the keyboard.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/uiaction.h>

#include "AboutDlg.h"
#include "CertificateManagerDlg.h"
#include "ChangePinDlg.h"
#include "DataObjectManagerDlg.h"
#include "DialogScript.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "InitializeTokenDlg.h"
#include "Keys.h"
#include "LogInDlg.h"
#include "MessageBoxDlg.h"
#include "RenameTokenDlg.h"
#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"
#include "SettingsDlg.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"
#include "UnlockPinDlg.h"

namespace {

// Keys go to the window that has the X focus.
void ActivateForKeys(wxDialog& dialog) { EXPECT_TRUE(kit::ActivateForKeys(dialog)) << dialog.GetName(); }

using kit::EndIfStillUp;

// Everything a dialog needs to be built: a parent, the settings, and the
// fake token module with a logged-in session for the managers.
struct World {
  World() {
    frame->CreateStatusBar(2);
    frame->Show();
    token->Reset();
    world.PollModule()->Reset();
    world.Set({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00", kit::FakeToken("Token", "TAVU5-64", "0102030405C1"))});
    EXPECT_EQ(cryptoki.CheckFunctionList(), 0u);
    EXPECT_EQ(cryptoki.OpenSession(0, &record.hSession), 0u);
    EXPECT_EQ(cryptoki.LogIn(CKU_USER, record.hSession, "13572468"), 0u);
    record.strSlotState = "Card is Present";
  }
  ~World() {
    frame->Destroy();
    kit::Pump(20);
    token->Reset();
  }
  kit::FakeWorld world;
  kit::FakeModule& token = world.TokenModule();
  Tavu5Cryptoki cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  testsupport::TempDir dir;
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
  TolmarSettings settings{true};
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "escape tests");
  STRUCT_TOLMAR_TREE_ITEM record;
  CK_VEXA_SK_INFO key;
  wxString keyIds[1];
};

STRUCT_PIN_SETTINGS ManualPins() {
  STRUCT_PIN_SETTINGS pins;
  pins.intPinType = PIN_TYPE_MANUAL;
  pins.intPinMinLen = 4;
  pins.intPinMaxLen = 8;
  return pins;
}

struct EscapeCase {
  const char* name;
  std::function<wxDialog*(World&)> make;
  int code;  // what the close box gives
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EndsTheDialogAsItsCloseBoxDoes) {
  World world;
  std::unique_ptr<wxDialog> dialog(GetParam().make(world));
  kit::DialogScript script;
  bool pressed = false;
  script.On(dialog->GetName(), [&pressed](wxDialog& shown) {
    ActivateForKeys(shown);
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE);
    pressed = true;
    // A dialog that ignores the key is ended otherwise, so the test fails
    // instead of waiting.
    EndIfStillUp(shown);
  });
  EXPECT_EQ(dialog->ShowModal(), GetParam().code);
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(script.Unexpected().empty());
  dialog.reset();
  kit::Pump(20);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, EscapeTest,
    testing::Values(
        EscapeCase{"LogIn",
                   [](World& w) -> wxDialog* {
                     return new LogInDlg(w.frame, LogInDlg::kWindowId, LogInDlg::kWindowName, 0, "Token", 8);
                   },
                   wxID_NO},
        EscapeCase{"ChangePin",
                   [](World& w) -> wxDialog* {
                     return new ChangePinDlg(w.frame, ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Token", 0, 4,
                                             8, 16, true, "");
                   },
                   wxID_NO},
        EscapeCase{"UnlockPin",
                   [](World& w) -> wxDialog* {
                     return new UnlockPinDlg(w.frame, UnlockPinDlg::kWindowId, UnlockPinDlg::kWindowName, "Token");
                   },
                   wxID_NO},
        EscapeCase{"RenameToken",
                   [](World& w) -> wxDialog* {
                     return new RenameTokenDlg(w.frame, RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName,
                                               "Token");
                   },
                   wxID_NO},
        EscapeCase{"InitializeToken",
                   [](World& w) -> wxDialog* {
                     return new InitializeTokenDlg(w.frame, InitializeTokenDlg::kWindowId,
                                                   InitializeTokenDlg::kWindowName, "", ManualPins(), ManualPins());
                   },
                   wxID_NO},
        EscapeCase{"MessageBoxYesNo",
                   [](World& w) -> wxDialog* { return new MessageBoxDlg(w.frame, "", "Delete it?", true); }, wxID_NO},
        EscapeCase{"MessageBoxOk",
                   [](World& w) -> wxDialog* { return new MessageBoxDlg(w.frame, "", "Exported.", false); }, wxID_NO},
        EscapeCase{"Settings",
                   [](World& w) -> wxDialog* { return new SettingsDlg(w.frame, -1, "", &w.settings); }, wxID_CANCEL},
        EscapeCase{"About", [](World& w) -> wxDialog* { return new AboutDlg(w.frame, -1, ""); }, wxID_OK},
        EscapeCase{"SecretKeyProperties",
                   [](World& w) -> wxDialog* {
                     return new SecretKeyPropertiesDlg(w.frame, SecretKeyPropertiesDlg::kWindowId,
                                                       SecretKeyPropertiesDlg::kWindowName, "", -1, w.keyIds, 0, false,
                                                       w.key);
                   },
                   wxID_NO},
        EscapeCase{"DataObjectManager",
                   [](World& w) -> wxDialog* {
                     return new DataObjectManagerDlg(w.frame, DataObjectManagerDlg::kWindowId,
                                                     DataObjectManagerDlg::kWindowName, nullptr, &w.cryptoki, w.record,
                                                     w.frame->GetStatusBar());
                   },
                   wxID_CANCEL},
        EscapeCase{"CertificateManager",
                   [](World& w) -> wxDialog* {
                     return new CertificateManagerDlg(w.frame, CertificateManagerDlg::kWindowId,
                                                      CertificateManagerDlg::kWindowName, nullptr, &w.cryptoki,
                                                      w.record, w.frame->GetStatusBar());
                   },
                   wxID_CANCEL},
        EscapeCase{"SecretKeyManager",
                   [](World& w) -> wxDialog* {
                     return new SecretKeyManagerDlg(w.frame, SecretKeyManagerDlg::kWindowId,
                                                    SecretKeyManagerDlg::kWindowName, nullptr, &w.cryptoki, w.record,
                                                    w.frame->GetStatusBar());
                   },
                   wxID_CANCEL}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// A manager keeps a place for the keys: each action and the first load
// disable the control that has the keyboard focus, after which the toolkit
// leaves it nowhere, yet Escape still closes the manager.
class EscapeInManager : public testing::Test {
 protected:
  // Runs the manager; `inside` acts in it first, then Escape is pressed.
  int RunThenEscape(wxDialog& manager, std::function<void(wxDialog&)> inside) {
    script.On(manager.GetName(), [&](wxDialog& shown) {
      ActivateForKeys(shown);
      inside(shown);
      ActivateForKeys(shown);
      wxUIActionSimulator().Char(WXK_ESCAPE);
      EndIfStillUp(shown);
    });
    const int code = manager.ShowModal();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(script.Unexpected().empty());
    return code;
  }
  CertificateManagerDlg* Certificates() {
    return new CertificateManagerDlg(world.frame, CertificateManagerDlg::kWindowId,
                                     CertificateManagerDlg::kWindowName, nullptr, &world.cryptoki, world.record,
                                     world.frame->GetStatusBar());
  }

  World world;
  kit::DialogScript script;
};

TEST_F(EscapeInManager, CertificateManagerWhoseFirstLoadFailed) {
  // Every control stays disabled.
  world.token->Script("C_FindObjectsInit", {{CKR_DEVICE_ERROR, -1}});
  std::unique_ptr<wxDialog> manager(Certificates());
  EXPECT_EQ(RunThenEscape(*manager,
                          [](wxDialog& shown) {
                            EXPECT_FALSE(kit::IsEnabled(shown, "ID_TRE_CERTIFICATES"));
                            EXPECT_TRUE(kit::Text(shown, "ID_STATICTEXT1").StartsWith("Failed to load certificates."));
                          }),
            wxID_CANCEL);
}

TEST_F(EscapeInManager, CertificateManagerAfterAViewClickedThatFailed) {
  // The question whether the User PIN is still verified fails.
  world.token->Script("C_VEXA_PINVerificationStatus", {{CKR_DEVICE_ERROR, -1}});
  std::unique_ptr<wxDialog> manager(Certificates());
  EXPECT_EQ(RunThenEscape(*manager,
                          [](wxDialog& shown) {
                            wxWindow& view = kit::Find(shown, "ID_BTN_NON_WIN_VIEW");
                            ASSERT_TRUE(view.IsEnabled());
                            wxUIActionSimulator mouse;
                            mouse.MouseMove(view.GetScreenRect().GetPosition() + wxPoint(10, 10));
                            kit::Pump(50);
                            mouse.MouseClick();
                            EXPECT_TRUE(kit::PumpUntil([&] {
                              return kit::Text(shown, "ID_STATICTEXT1") ==
                                     "Failed to load certificate details. Some problem has occurred with the "
                                     "token and/or slot.";
                            }, 3000));
                          }),
            wxID_CANCEL);
}

TEST_F(EscapeInManager, SecretKeyManagerAfterItsFormClosed) {
  std::unique_ptr<wxDialog> manager(new SecretKeyManagerDlg(world.frame, SecretKeyManagerDlg::kWindowId,
                                                            SecretKeyManagerDlg::kWindowName, nullptr,
                                                            &world.cryptoki, world.record,
                                                            world.frame->GetStatusBar()));
  script.On(SecretKeyPropertiesDlg::kWindowName, [](wxDialog& shown) {
    ActivateForKeys(shown);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EndIfStillUp(shown);
  });
  EXPECT_EQ(RunThenEscape(*manager,
                          [](wxDialog& shown) {
                            kit::Press(shown, "ID_BTN_ADD");
                            EXPECT_EQ(kit::Text(shown, "ID_STATICTEXT1"),
                                      "No secret key has been added because the operation was cancelled. ");
                          }),
            wxID_CANCEL);
}

// Escape with a modifier is not the cancel key.
TEST(EscapeKey, WithShiftLeavesTheDialogOpen) {
  World world;
  RenameTokenDlg dialog(world.frame, RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName, "Token");
  kit::DialogScript script;
  script.On(RenameTokenDlg::kWindowName, [](wxDialog& shown) {
    ActivateForKeys(shown);
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE, wxMOD_SHIFT);
    kit::Pump(300);
    EXPECT_TRUE(shown.IsModal());
    kit::Press(shown, "ID_BTN_RIGHT");  // empty label: refused, the dialog stays
    kit::CloseBox(shown);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_NO);
}

// The About box's OK button: inside the picture, above the red strip, the
// default button; a mouse click on it and Return end the box with 5100.
TEST(AboutBox, OkButtonForMouseAndKeyboard) {
  World world;
  for (const bool mouse : {true, false}) {
    AboutDlg dialog(world.frame, wxID_ANY, "");
    EXPECT_EQ(dialog.GetClientSize(), wxSize(547, 319));
    auto& ok = dynamic_cast<wxButton&>(kit::Find(dialog, "ID_BTN_OK"));
    EXPECT_EQ(ok.GetLabel(), "OK");
    EXPECT_EQ(ok.GetId(), wxID_OK);
    const wxRect box = ok.GetRect();
    EXPECT_GE(box.GetLeft(), 0);
    EXPECT_LE(box.GetRight(), 547);
    EXPECT_LE(box.GetBottom(), 319 - 43);  // not on the red strip
    kit::DialogScript script;
    script.On("wxID_ANY", [mouse](wxDialog& shown) {
      auto* button = dynamic_cast<wxButton*>(&kit::Find(shown, "ID_BTN_OK"));
      ActivateForKeys(shown);
      EXPECT_EQ(wxWindow::FindFocus(), button);
      if (mouse) {
        EXPECT_NE(kit::SavePng(shown, "about-box-ok-button"), "");
      }
      wxUIActionSimulator sim;
      if (mouse) {
        sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(10, 10));
        kit::Pump(50);
        sim.MouseClick();
      } else {
        sim.Char(WXK_RETURN);
      }
      EndIfStillUp(shown);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK) << (mouse ? "mouse" : "Return");
  }
}

// The data object manager's own text of a fixed field, which nothing in
// this edition calls: the bytes up to the first zero, one character per
// byte, no trailing blanks or white space.
TEST(DataObjectManagerText, StringifiedUTF8Char) {
  const unsigned char field[] = {'A', 'p', 'p', ' ', ' ', 0, 'x', 'y'};
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(field, sizeof field), "App");
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(field, 2), "Ap");
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(nullptr, 4), "");
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(field, 0), "");
  // A full field without a zero byte ends at its length; white space of any
  // kind goes from its end, not from its start.
  const unsigned char full[] = {' ', 'I', 'd', '\t', '\n', ' '};
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(full, sizeof full), " Id");
  // One character per byte, no decoding.
  const unsigned char bytes[] = {0xC3, 0xA9, 0x06, 0x03};
  EXPECT_EQ(DataObjectManagerDlg::StringifiedUTF8Char(bytes, sizeof bytes),
            wxString(L"\u00C3\u00A9\u0006\u0003"));
}

}  // namespace

