// A card pulled and put back behind a dialog, before polling sees it gone
// (the file dialogs and the Settings dialog hold polling paused; behind the
// others, within one polling interval): the session the window kept is gone
// with the card. Whichever
// command or manager meets that first ends the log-in, so the window shows
// the card as it is and Login and Logout work at once, with no second pull.
// One token and one application for the whole table.
#include <filesystem>

#include "ManagerKinds.h"
#include "TokenFlow.h"

namespace {

using namespace flows;

const kit::PreparedCard& Card() { return kit::Card(kit::CardState::Token64WithP12); }
const char kManager[] = "TOLMAR_CERTIFICATE_MANAGER_DLG";
const char kSecretKeyManager[] = "TOLMAR_SECRET_KEY_MANAGER_DLG";

class CardSwapFlow : public TokenFlow {
 protected:
  // Out and back in: behind a dialog that holds polling paused, no pass
  // sees the slot empty.
  void Swap() {
    Remove(0);
    Reinsert(0);
  }
  // The same behind a dialog shown with polling running, as a swap within
  // one polling interval.
  void SwapUnseen() {
    Frame().PausePoll();
    Swap();
    Frame().ResumePoll();
  }
  // The Actions menu's Certificate Manager, or the command of the secret
  // key manager (no menu item in this edition); the message line's texts.
  std::vector<std::string> OpenManager(int type) {
    const size_t mark = status.Size();
    if (type == tolmar::managers::kCertificateManager) {
      wxCommandEvent click(wxEVT_MENU, TolmarFrame::ID_MNU_CERTIFICATE_MANAGER);
      Frame().ProcessWindowEvent(click);
    } else {
      Frame().OpenCryptoManager(type);
    }
    return status.Since(mark);
  }
  // A manager with the card swapped behind it, then `button` pressed.
  std::vector<std::string> SwapInManager(int type, const wxString& button) {
    script.On(type == tolmar::managers::kCertificateManager ? kManager : kSecretKeyManager,
              [this, button](wxDialog& d) {
                SwapUnseen();
                PressThenClose(d, button);
              });
    return OpenManager(type);
  }
  // The certificate manager's `button`, with the card swapped behind the
  // file dialog it opens, which is given `path`.
  std::vector<std::string> SwapBehindFileDialog(const wxString& button, const std::string& path) {
    script.ChooseFile(path, [this] { Swap(); });
    script.On(kManager, [button](wxDialog& d) { PressThenClose(d, button); });
    return OpenManager(tolmar::managers::kCertificateManager);
  }
  // An action of a manager that asks the card; a manager still open
  // afterwards is closed.
  static void PressThenClose(wxDialog& manager, const wxString& button) {
    kit::Press(manager, button);
    if (manager.IsModal()) kit::CloseBox(manager);
  }
  std::string DetailsRow(int row) { return Utf8(Frame().StringifiedCellContent(row, 1)); }
};

struct SwapCase {
  const char* where;     // the dialog up while the card is swapped
  bool loggedIn;         // the User logged in before the command
  std::function<std::vector<std::string>()> run;  // the command; its status texts
  std::string failure;   // the last status text of the command
};

TEST_F(CardSwapFlow, CardSwappedBehindEachDialogEndsTheLogIn) {
  StartWith(kit::CardState::Token64WithP12);
  const std::string pin = Card().userPin;
  const std::string p12 = m_folder + "/import.p12";
  const std::string exported = m_folder + "/exported.cer";
  std::filesystem::copy_file(kit::P12File(), p12);
  const std::string sessionGone = "The specified session handle was invalid.";
  const std::string closedLoggedOut = " has been closed. Token has been automatically logged out.";

  const std::vector<SwapCase> cases = {
      // The session opened for the first attempt, the right PIN after the swap.
      {"TOLMAR_LOGIN_DLG (after a wrong PIN)", false,
       [&] {
         script.On("TOLMAR_LOGIN_DLG", EnterPin("11111111")).On("TOLMAR_LOGIN_DLG", [&](wxDialog& d) {
           SwapUnseen();
           EnterPin(pin)(d);
         });
         return Press("ID_BTN_LOGIN");
       },
       "Failed to login. " + sessionGone},
      {"TOLMAR_CHANGE_PIN_DLG", true,
       [&] {
         script.On("TOLMAR_CHANGE_PIN_DLG", [&](wxDialog& d) {
           SwapUnseen();
           EnterPinChange(pin, "24681357")(d);
         });
         return Press("ID_BTN_CHANGE_USER_PIN");
       },
       "Failed to change User PIN. " + sessionGone},
      {"TOLMAR_RENAME_TOKEN_DLG", true,
       [&] {
         script.On("TOLMAR_RENAME_TOKEN_DLG", [&](wxDialog& d) {
           SwapUnseen();
           kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
           kit::Press(d, "ID_BTN_RIGHT");
         });
         return Press("ID_BTN_RENAME_TOKEN");
       },
       "Failed to rename token. " + sessionGone},
      {kManager, true,
       [&] { return SwapInManager(tolmar::managers::kCertificateManager, "ID_BTN_NON_WIN_VIEW"); },
       "Certificate Manager" + closedLoggedOut},
      {"the certificate manager's Export file dialog", true,
       [&] { return SwapBehindFileDialog("ID_BTN_NON_WIN_EXPORT", exported); },
       "Certificate Manager" + closedLoggedOut},
      {"the certificate manager's Import file dialog", true,
       [&] { return SwapBehindFileDialog("ID_BTN_NON_WIN_IMPORT", p12); },
       "Certificate Manager" + closedLoggedOut},
      // Logout is the first to meet the session gone: the log-in is over, as
      // a log-out.
      {"the Settings dialog", true,
       [&] {
         script.On("wxID_ANY", [&](wxDialog& d) {
           Swap();
           kit::CloseBox(d);
         });
         wxCommandEvent settings(wxEVT_MENU, static_cast<int>(TolmarFrame::ID_MNU_SETTINGS));
         Frame().ProcessWindowEvent(settings);
         return Press("ID_BTN_LOGIN");
       },
       "User has logged out successfully."},
      {kSecretKeyManager, true,
       [&] { return SwapInManager(tolmar::managers::kSecretKeyManager, "ID_BTN_ADD"); },
       "Secret Key Manager" + closedLoggedOut},
  };

  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.where);
    if (c.loggedIn) LogInWith(pin);
    const std::vector<std::string> texts = c.run();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.failure);
    EXPECT_EQ(script.Pending(), 0u);
    // The window shows the token as the card holds it, logged out.
    EXPECT_FALSE(Record().bIsLoggedIn);
    EXPECT_EQ(Record().hSession, 0u);
    EXPECT_TRUE(Record().strUserPin.empty());
    EXPECT_EQ(LoginLabel(), "Login");
    EXPECT_EQ(Buttons(), kLoggedOutButtons);
    EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
    EXPECT_EQ(DetailsRow(3), Card().label);
    // Login and Logout work at once.
    LogInWith(pin);
    EXPECT_EQ(Press("ID_BTN_LOGIN"),
              (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
    EXPECT_EQ(Record().hSession, 0u);
  }
}

}  // namespace
