// Every language's words fit the dialogs: the token and PIN dialogs, the
// message box, the About box, the settings and the three managers, built
// with each catalogue of the build, show no button, check box or label
// smaller than its text.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AboutDlg.h"
#include "CertificateManagerDlg.h"
#include "ChangePinDlg.h"
#include "DataObjectManagerDlg.h"
#include "DialogTestSupport.h"
#include "FakeModules.h"
#include "InitializeTokenDlg.h"
#include "Language.h"
#include "LogInDlg.h"
#include "MessageBoxDlg.h"
#include "RenameTokenDlg.h"
#include "SecretKeyManagerDlg.h"
#include "SettingsDlg.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TolmarSettings.h"
#include "UnlockPinDlg.h"

namespace {

// Builds PIN settings with a fixed length range of 4 to 8 and the given type. The default value is
// empty unless one is passed. The two InitializeToken entries below use it: the default-type one
// with "29470381", the manual one with nothing.
STRUCT_PIN_SETTINGS Pins(int type, const char* value = "") {
  STRUCT_PIN_SETTINGS pins;
  pins.intPinType = type;
  pins.intPinMinLen = 4;
  pins.intPinMaxLen = 8;
  pins.strDefaultPinValue = value;
  return pins;
}

// What the managers need: the fake token module with a logged-in session.
struct Token {
  // Resets both fake modules and installs exactly one slot holding one token. It then checks the
  // function list, opens a session into record.hSession and logs in as the user, expecting 0 at
  // each step. The order matters: each call needs the one before it.
  Token() {
    world.TokenModule()->Reset();
    world.PollModule()->Reset();
    world.Set({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00", kit::FakeToken("Token", "TAVU5-64", "0102030405C1"))});
    EXPECT_EQ(cryptoki.CheckFunctionList(), 0u);
    EXPECT_EQ(cryptoki.OpenSession(0, &record.hSession), 0u);
    EXPECT_EQ(cryptoki.LogIn(CKU_USER, record.hSession, "13572468"), 0u);
    // The managers read the slot description and state from the record, so they are filled to
    // match the fake slot the world was set up with.
    kit::Pad(record.sSlotInfo.slotDescription, sizeof record.sSlotInfo.slotDescription, "Tavu5 Virtual Reader 00 00");
    record.strSlotState = "Card is Present";
  }
  // Resets the token module again, so the logged-in session does not carry into the next test that
  // uses the fake world.
  ~Token() { world.TokenModule()->Reset(); }
  kit::FakeWorld world;
  // Declared after world, so world is constructed first; both exist before the constructor body
  // runs its resets and calls.
  Tavu5Cryptoki cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  // Filled by the constructor and passed by reference to the three manager dialogs.
  STRUCT_TOLMAR_TREE_ITEM record;
};

// The name appears in failure messages and in the snapshot file name. make builds the dialog under
// the given parent, taking the Token and settings shared by every window of one language run.
struct Window {
  const char* name;
  std::function<wxDialog*(wxWindow* parent, Token& token, TolmarSettings& settings)> make;
};

// Fourteen entries. ChangePin, InitializeToken and MessageBox each appear twice with different
// arguments, so both of their layouts are measured. Each lambda returns a dialog that the caller
// deletes.
const Window kWindows[] = {
    {"LogIn", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new LogInDlg(p, LogInDlg::kWindowId, LogInDlg::kWindowName, 0, "Work Token", 8);
     }},
    {"ChangeUserPin", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new ChangePinDlg(p, ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 0, 4, 8, 16, true,
                               "");
     }},
    {"ChangeDefaultUserPin", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       // Differs from ChangeUserPin only in the boolean and the last string, so the other form of
       // the same dialog is laid out.
       return new ChangePinDlg(p, ChangePinDlg::kWindowId, ChangePinDlg::kWindowName, "Work Token", 0, 4, 8, 16,
                               false, "29470381");
     }},
    {"UnlockPin", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new UnlockPinDlg(p, UnlockPinDlg::kWindowId, UnlockPinDlg::kWindowName, "Work Token");
     }},
    {"RenameToken", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new RenameTokenDlg(p, RenameTokenDlg::kWindowId, RenameTokenDlg::kWindowName, "Work Token");
     }},
    {"InitializeTokenDefault", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       auto* d = new InitializeTokenDlg(p, InitializeTokenDlg::kWindowId, InitializeTokenDlg::kWindowName, "",
                                        Pins(PIN_TYPE_DEFAULT, "29470381"), Pins(PIN_TYPE_DEFAULT));
       // Set before showing, so the reader name is part of the text whose fit is checked.
       d->SetSlotDescription("Tavu5 Virtual Reader 00 00");
       return d;
     }},
    {"InitializeTokenManual", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       auto* d = new InitializeTokenDlg(p, InitializeTokenDlg::kWindowId, InitializeTokenDlg::kWindowName, "",
                                        Pins(PIN_TYPE_MANUAL), Pins(PIN_TYPE_MANUAL));
       d->SetSlotDescription("Tavu5 Virtual Reader 00 00");
       return d;
     }},
    {"MessageBoxOk", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new MessageBoxDlg(p, "", "Exported.", false);
     }},
    {"MessageBoxYesNo", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* {
       return new MessageBoxDlg(p, "", "Delete it?", true);
     }},
    {"About", [](wxWindow* p, Token&, TolmarSettings&) -> wxDialog* { return new AboutDlg(p, wxID_ANY, ""); }},
    {"Settings", [](wxWindow* p, Token&, TolmarSettings& s) -> wxDialog* {
       return new SettingsDlg(p, wxID_ANY, "", &s);
     }},
    {"CertificateManager", [](wxWindow* p, Token& t, TolmarSettings&) -> wxDialog* {
       // The managers get the wrapper and the logged-in record from Token; both other pointers are
       // null.
       return new CertificateManagerDlg(p, CertificateManagerDlg::kWindowId, CertificateManagerDlg::kWindowName,
                                        nullptr, &t.cryptoki, t.record, nullptr);
     }},
    {"SecretKeyManager", [](wxWindow* p, Token& t, TolmarSettings&) -> wxDialog* {
       return new SecretKeyManagerDlg(p, SecretKeyManagerDlg::kWindowId, SecretKeyManagerDlg::kWindowName, nullptr,
                                      &t.cryptoki, t.record, nullptr);
     }},
    {"DataObjectManager", [](wxWindow* p, Token& t, TolmarSettings&) -> wxDialog* {
       return new DataObjectManagerDlg(p, DataObjectManagerDlg::kWindowId, DataObjectManagerDlg::kWindowName, nullptr,
                                       &t.cryptoki, t.record, nullptr);
     }},
};

// The test parameter is the catalogue code passed to kit::ScopedLanguage.
class LanguageFit : public dlgtest::DialogTest, public testing::WithParamInterface<std::string> {};

// The language is switched before any dialog is built, so every label comes from that catalogue.
// The token and settings are made once per language. For each window, a script handler is
// registered under the dialog's name and then ShowModal runs it; the handler checks the dialog,
// saves a picture only on failure, and closes it.
TEST_P(LanguageFit, NothingIsClipped) {
  const std::string code = GetParam();
  kit::ScopedLanguage language(code);
  Token token;
  TolmarSettings settings(true);
  for (const Window& window : kWindows) {
    // Deleted at the end of each iteration, after ShowModal has returned.
    std::unique_ptr<wxDialog> dialog(window.make(Parent(), token, settings));
    // Captures window and code by reference. This is valid because the handler runs inside
    // ShowModal, within this iteration.
    m_script.On(dialog->GetName(), [&](wxDialog& shown) {
      const std::vector<std::string> clipped = kit::ClippedControls(shown);
      EXPECT_EQ(clipped, std::vector<std::string>{}) << window.name << " in " << code;
      // For example, a failure in the About box in Bulgarian saves "clipped-About-bg".
      if (!clipped.empty()) kit::SavePng(shown, std::string("clipped-") + window.name + "-" + code);
      kit::CloseBox(shown);
    });
    dialog->ShowModal();
  }
  // Every registered handler must have been used; a dialog whose name did not match its handler
  // leaves one pending.
  EXPECT_EQ(m_script.Pending(), 0u);
}

// The catalogue code itself becomes the test name suffix, e.g.
// Languages/LanguageFit.NothingIsClipped/pt_BR.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageFit, testing::Values("en", "pt_BR", "bg", "es"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
