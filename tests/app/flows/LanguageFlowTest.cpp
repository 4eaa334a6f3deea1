// Quenta Manager started in each language on the real modules with a
// prepared token: the main window's menus, buttons, details and message
// line, the log-in dialog and the error text of a wrong PIN, and the About
// box's button. Every expected text is read from the language's committed
// .po file (app/po), not written here, so the test shows that the built
// catalogue is the one the application loads. Leaves main-window-<lang>.png,
// login-dialog-<lang>.png and about-<lang>.png in the artifacts folder.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/translation.h>

#include "Language.h"
#include "PoFile.h"
#include "TokenFlow.h"
#include "TolmarApp.h"
#include "TolmarSettings.h"

namespace {

using namespace flows;

class LanguageFlow : public TokenFlow, public testing::WithParamInterface<std::string> {
 protected:
  static void SetUpTestSuite() {
    // The build's catalogues, where the program in build/bin finds them.
    const char* locale = std::getenv("TOLMAR_TEST_LOCALE");
    ASSERT_NE(locale, nullptr);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(locale);
  }

  void SetUp() override {
    TokenFlow::SetUp();
    if (GetParam() != "en") m_catalogue = testsupport::ReadPo(std::string(TOLMAR_PO_DIR) + "/" + GetParam() + ".po");
    // The language as the Language menu stores it.
    TolmarSettings(true).SetStrDefaultLanguage(GetParam());
  }

  // The text the user must see for `id` in the language of the run.
  std::string Tr(const std::string& id) {
    if (GetParam() == "en") return id;
    const auto found = m_catalogue.find(id);
    if (found == m_catalogue.end() || found->second.empty()) {
      ADD_FAILURE() << "no translation of \"" << id << "\" in " << GetParam() << ".po";
      return id;
    }
    // The test only shows something when the words differ from English.
    EXPECT_NE(found->second, id) << GetParam();
    return found->second;
  }

  std::map<std::string, std::string> m_catalogue;
};

TEST_P(LanguageFlow, MainWindowLogInDialogAndErrorTextAreTranslated) {
  const std::string code = GetParam();
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp();
  ASSERT_TRUE(status.WaitFor(Tr("Slot list has been updated.")));
  EXPECT_TRUE(kit::App().m_hasPtBrCatalog && kit::App().m_hasBgCatalog && kit::App().m_hasEsCatalog);
  script.Rearm();

  // Main window: menus, buttons, the slot state, the details after selecting.
  EXPECT_EQ(Utf8(Frame().GetTitle()), "Quenta Manager");
  EXPECT_EQ(Utf8(Frame().MainMenuBar()->GetMenuLabelText(0)), Tr("File"));
  EXPECT_EQ(Utf8(Frame().MainMenuBar()->GetMenuLabelText(2)), Tr("Options"));
  wxMenuItem* language = Frame().MainMenuBar()->FindItem(TolmarFrame::ID_MNU_LANGUAGE);
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(Utf8(language->GetItemLabelText()), Tr("Language"));
  EXPECT_EQ(LoginLabel(), Tr("Login"));
  EXPECT_EQ(Utf8(Frame().Button(TolmarFrame::ID_BTN_CHANGE_USER_PIN)->GetLabel()), Tr("Change User PIN"));
  EXPECT_EQ(Utf8(Frame().Button(TolmarFrame::ID_BTN_UNLOCK_USER_PIN)->GetLabel()), Tr("Unlock User PIN"));
  const std::vector<std::string> tree = kit::TreeTexts(Frame());
  ASSERT_FALSE(tree.empty());
  EXPECT_NE(tree[0].find("[" + Tr("Card Present") + "]"), std::string::npos) << tree[0];
  const size_t mark = status.Size();
  kit::SelectSlot(Frame(), 0);
  ASSERT_TRUE(status.WaitFor(Tr("Token is ready."), 5000, mark));
  const std::vector<std::string> rows = kit::DetailColumn(Frame(), 0);
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0], Tr("Slot Description"));
  EXPECT_EQ(rows[3], Tr("Token Name"));
  EXPECT_EQ(rows[14], Tr("Token Hardware Version"));
  // The buttons' words fit, the longest language's too.
  EXPECT_EQ(kit::ClippedControls(Frame()), std::vector<std::string>{});

  // The log-in dialog, a wrong PIN and its error text, then the right PIN.
  const std::string header = Tr("Enter User PIN for \"%s\".");
  const std::string pin = kit::Card(kit::CardState::Token64ChangedPin).userPin;
  script.On("TOLMAR_LOGIN_DLG", Checked(
                                    [&](wxDialog& d) {
                                      const std::string shown = Utf8(kit::Text(d, "ID_LBL_HEADER"));
                                      EXPECT_EQ(shown.rfind(header.substr(0, header.find("%s")), 0), 0u) << shown;
                                      EXPECT_EQ(Utf8(kit::Text(d, "ID_BTN_LEFT")), Tr("Cancel"));
                                      EXPECT_EQ(Utf8(kit::Text(d, "ID_BTN_RIGHT")), Tr("Login"));
                                      EXPECT_FALSE(kit::SavePng(d, "login-dialog-" + code).empty());
                                    },
                                    EnterPin("11111111")))
      .On("TOLMAR_LOGIN_DLG", Checked(
                                  [&](wxDialog& d) {
                                    EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_STATUS")),
                                              Tr("Incorrect User PIN.") + " " + Tr("7 attempts left."));
                                    EXPECT_FALSE(kit::SavePng(d, "login-dialog-wrong-pin-" + code).empty());
                                  },
                                  EnterPin(pin)));
  EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{Tr("Preparing to login . . ."), Tr("Logging in . . ."),
                                                             Tr("Failed to login."),
                                                             Tr("User has logged in successfully.")}));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(LoginLabel(), Tr("Logout"));
  EXPECT_EQ(Utf8(Frame().MainStatusBar()->GetStatusText(1)), Tr("User has logged in successfully."));
  EXPECT_FALSE(kit::SavePng(Frame(), "main-window-" + code).empty());
}

// The About box from the Help menu: its OK button shows the catalogue's
// word whole, whatever width the labels take in the language.
TEST_P(LanguageFlow, AboutBoxShowsItsButtonWhole) {
  const std::string code = GetParam();
  StartApp();
  ASSERT_TRUE(status.WaitFor(Tr("Slot list has been updated.")));
  script.Rearm();
  bool shown = false;
  script.On("wxID_ANY", [&](wxDialog& d) {
    shown = true;
    wxWindow& ok = kit::Find(d, "ID_BTN_OK");
    const std::string word = code == "en" ? "OK" : m_catalogue["OK"];
    EXPECT_FALSE(word.empty());
    EXPECT_EQ(Utf8(ok.GetLabel()), word);
    const wxRect at = ok.GetRect();
    const wxSize needs = ok.GetBestSize();
    EXPECT_GE(at.GetWidth(), needs.GetWidth()) << code;
    EXPECT_GE(at.GetHeight(), needs.GetHeight()) << code;
    // Inside the picture, above its red strip.
    EXPECT_GE(at.GetLeft(), 0);
    EXPECT_LE(at.GetRight(), 547);
    EXPECT_LE(at.GetBottom(), 319 - 43);
    EXPECT_FALSE(kit::SavePng(d, "about-" + code).empty());
    kit::Press(d, "ID_BTN_OK");
  });
  wxCommandEvent about(wxEVT_MENU, static_cast<int>(TolmarFrame::ID_MNU_ABOUT));
  Frame().ProcessWindowEvent(about);
  EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageFlow, testing::Values("pt_BR", "bg", "es", "en"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
