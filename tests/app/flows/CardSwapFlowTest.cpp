// A card taken out and put back behind a dialog, before polling sees it gone
// (the file dialogs and the Settings dialog hold polling paused; behind the
// others, within one polling interval): the session the window kept is gone
// with the card, whether the same card or another one came back. Whichever
// command or manager meets that first ends the log-in; when none does, the
// window ends it itself as soon as the dialog has closed. Either way the
// window then shows the card in the reader (name, serial, Login), the next
// log-in dialog names that card, and Login and Logout work at once with no
// second pull. One application for the whole table; the other card waits
// outside the reader.
//
// A card swapped between two polling passes, with no pause of the window's
// own: the next pass sees it, the window shows the card in the reader, and
// a log-in typed meanwhile sends no PIN to another card. A PKCS#12 import
// cut by a swap closes the certificate manager.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "Keys.h"
#include "ManagerDlg.h"
#include "ManagerKinds.h"
#include "SlotRecord.h"
#include "TestSupport.h"
#include "TokenDetails.h"
#include "TokenFlow.h"

namespace {

using namespace flows;

const kit::PreparedCard& Card() { return kit::Card(kit::CardState::Token64WithP12); }
const kit::PreparedCard& Other() { return kit::Card(kit::CardState::Token64DefaultPin); }
const char kManager[] = "TOLMAR_CERTIFICATE_MANAGER_DLG";
const char kSecretKeyManager[] = "TOLMAR_SECRET_KEY_MANAGER_DLG";

// What comes back into the reader.
enum class Back { SameCard, OtherCard };

class CardSwapFlow : public TokenFlow {
 protected:
  void SetUp() override {
    TokenFlow::SetUp();
    const std::string file = m_folder + "/other-" + Other().file;
    kit::CopyState(kit::CardState::Token64DefaultPin, file);
    m_waiting = std::make_unique<rig::VirtualCard>(0, file, file + ".trace");
  }

  // Out, and the same card back in or the waiting one in its place (the card
  // taken out then waits). Behind a dialog that holds polling paused, no pass
  // sees the slot empty. `m_atSwap` marks the trace of the card now in.
  void Swap() {
    Remove(0);
    if (m_back == Back::SameCard) {
      m_atSwap = CardIn(0).Trace().size();
      Reinsert(0);
      return;
    }
    m_atSwap = m_waiting->Trace().size();
    m_waiting->Insert();
    std::swap(m_cards[0], m_waiting);
  }
  // The same behind a dialog shown with polling running, as a swap within
  // one polling interval.
  void SwapUnseen() {
    Frame().PausePoll();
    Swap();
    Frame().ResumePoll();
  }
  // The Actions menu's Certificate Manager, or the command of a manager
  // that has no menu item in this edition.
  void OpenManager(int type) {
    if (type == tolmar::managers::kCertificateManager) {
      wxCommandEvent click(wxEVT_MENU, TolmarFrame::ID_MNU_CERTIFICATE_MANAGER);
      Frame().ProcessWindowEvent(click);
    } else {
      Frame().OpenCryptoManager(type);
    }
  }
  // A manager with the card swapped behind it, then `button` pressed.
  void SwapInManager(int type, const wxString& button) {
    script.On(type == tolmar::managers::kCertificateManager ? kManager : kSecretKeyManager,
              [this, button](wxDialog& d) {
                SwapUnseen();
                PressThenClose(d, button);
              });
    OpenManager(type);
  }
  // The certificate manager's `button`, with the card swapped behind the
  // file dialog it opens, which is given `path` (empty: cancelled).
  void SwapBehindFileDialog(const wxString& button, const std::string& path) {
    script.ChooseFile(path, [this] { Swap(); });
    script.On(kManager, [button](wxDialog& d) { PressThenClose(d, button); });
    OpenManager(tolmar::managers::kCertificateManager);
  }
  // Options > Settings with the card swapped behind it.
  void SwapBehindSettings() {
    script.On("wxID_ANY", [this](wxDialog& d) {
      Swap();
      kit::CloseBox(d);
    });
    wxCommandEvent settings(wxEVT_MENU, static_cast<int>(TolmarFrame::ID_MNU_SETTINGS));
    Frame().ProcessWindowEvent(settings);
  }
  // An action of a manager that asks the card; a manager still open
  // afterwards is closed.
  static void PressThenClose(wxDialog& manager, const wxString& button) {
    kit::Press(manager, button);
    if (manager.IsModal()) kit::CloseBox(manager);
  }
  std::string DetailsRow(int row) { return Utf8(Frame().StringifiedCellContent(row, 1)); }

  // Login clicked with the mouse on the other card: the log-in dialog's
  // header is read and the card's User PIN typed on the keyboard; the offer
  // to change that default PIN is cancelled. Returns the header shown.
  std::string LogInByHandOnTheOtherCard() {
    std::string header;
    script.On("TOLMAR_LOGIN_DLG", [&](wxDialog& d) {
      header = Utf8(kit::Text(d, "ID_LBL_HEADER"));
      kit::ActivateForKeys(d);
      wxUIActionSimulator keys;
      keys.Text(Other().userPin);
      kit::PumpUntil([&] { return kit::Text(d, "ID_TXT_PIN") == Other().userPin; }, 3000);
      kit::Press(d, "ID_BTN_RIGHT");
      kit::EndIfStillUp(d);  // the keys went elsewhere: the test fails, not hangs
    });
    script.On("TOLMAR_CHANGE_PIN_DLG", Cancel());
    const size_t mark = status.Size();
    wxButton& login = *Frame().Button(TolmarFrame::ID_BTN_LOGIN);
    const wxRect rect = login.GetScreenRect();
    wxUIActionSimulator mouse;
    mouse.MouseMove(rect.GetPosition() + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2));
    kit::Pump(50);
    mouse.MouseClick();
    EXPECT_TRUE(status.WaitFor("User has logged in successfully but default User PIN has not been changed. ", 5000,
                               mark))
        << status.Last();
    return header;
  }

  // The table's card in the reader again, selected and logged out: the other
  // card logged out and taken out, the table's card put in behind a pause,
  // and its slot selected anew.
  void PutTheTablesCardBack() {
    if (Record().bIsLoggedIn) Press("ID_BTN_LOGIN");
    m_back = Back::OtherCard;
    SwapUnseen();
    Frame().SlotTree()->UnselectAll();
    Select();
    ASSERT_EQ(DetailsRow(6), Card().serial);
  }

  // A fresh copy of a prepared card alone in the reader, once the window
  // shows it, selected.
  void ShowFreshCard(kit::CardState state) {
    if (m_cards[0] && CardIn(0).IsInserted()) Remove(0);
    Insert(0, state);
    const std::string serial = kit::Card(state).serial;
    ASSERT_TRUE(kit::PumpUntil([&] { return SerialInRecord() == serial && Record().bIsTokenPresent; }, 8000));
    // A pass that saw the reader empty may still be followed by one that
    // sees the card.
    WaitForPasses(1);
    SelectAgain();
  }
  // The slot selected anew, as a click on it: a rebuild leaves none.
  void SelectAgain() {
    const size_t mark = status.Size();
    Frame().SlotTree()->UnselectAll();
    kit::SelectSlot(Frame(), 0);
    EXPECT_TRUE(kit::PumpUntil([&] { return !status.Since(mark).empty(); }, 5000));
    kit::Pump(100);
  }
  std::string SerialInRecord() { return Utf8(tolmar::slots::SerialText(Record().sTokenInfo)); }

  // Real keys into a field of a shown dialog.
  static void TypeKeys(wxDialog& d, const char* field, const std::string& text) {
    kit::ActivateForKeys(d);
    auto& entry = dynamic_cast<wxTextCtrl&>(kit::Find(d, field));
    entry.SetFocus();
    entry.SetInsertionPointEnd();
    wxUIActionSimulator keys;
    keys.Text(text.c_str());
    EXPECT_TRUE(kit::PumpUntil([&] { return kit::Text(d, field) == text; }, 3000)) << field;
  }
  // Return, which the dialog takes once the step is over; a dialog that
  // ignored it ends a while later, so that the test fails, not hangs.
  static void TypeReturn(wxDialog& d) {
    wxUIActionSimulator().Char(WXK_RETURN);
    kit::EndIfStillUp(d);
  }
  // Return typed 3 s on when the dialog is still up then (a pass or two);
  // `typed` tells whether it was. A dialog closed from outside ends only in
  // its own loop, so a step that waits for that leaves it up.
  static void ReturnLater(wxDialog& d, const std::shared_ptr<bool>& typed) {
    const wxWeakRef<wxDialog> weak(&d);
    kit::After(3000, [weak, typed] {
      if (!weak || !weak->IsModal()) return;
      *typed = true;
      TypeReturn(*weak);
    });
  }
  // A click on a main window button with the mouse.
  void Click(long id) {
    const wxRect rect = Frame().Button(id)->GetScreenRect();
    wxUIActionSimulator mouse;
    mouse.MouseMove(rect.GetPosition() + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2));
    kit::Pump(50);
    mouse.MouseClick();
  }
  // Login clicked and the PIN typed, then Return; the header the log-in
  // dialog showed. The offer to change a default PIN is cancelled.
  std::string LogInByHand(const std::string& pin) {
    std::string header;
    script.On("TOLMAR_LOGIN_DLG", [&](wxDialog& d) {
      header = Utf8(kit::Text(d, "ID_LBL_HEADER"));
      TypeKeys(d, "ID_TXT_PIN", pin);
      TypeReturn(d);
    });
    if (pin == kit::kDefaultUserPin) script.On("TOLMAR_CHANGE_PIN_DLG", Cancel());
    const size_t mark = status.Size();
    Click(TolmarFrame::ID_BTN_LOGIN);
    EXPECT_TRUE(kit::PumpUntil(
        [&] {
          const std::vector<std::string> since = status.Since(mark);
          return std::find_if(since.begin(), since.end(), [](const std::string& t) {
                   return t.rfind("User has logged in successfully", 0) == 0;
                 }) != since.end();
        },
        8000))
        << status.Last();
    kit::Pump(100);
    return header;
  }
  // The window after the swap: the token in the reader, logged out.
  void ExpectTheCardInTheReader(const kit::PreparedCard& inReader) {
    EXPECT_FALSE(Record().bIsLoggedIn);
    EXPECT_EQ(Record().hSession, 0u);
    EXPECT_TRUE(Record().strUserPin.empty());
    EXPECT_EQ(LoginLabel(), "Login");
    EXPECT_EQ(Buttons(), kLoggedOutButtons);
    EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
    EXPECT_EQ(DetailsRow(3), inReader.label);
    EXPECT_EQ(DetailsRow(6), inReader.serial);
  }
  // Waits for `passes` further polling passes.
  void WaitForPasses(size_t passes) {
    const size_t mark = PollLogMark();
    EXPECT_TRUE(kit::PumpUntil([&] { return PollSlotListCalls(mark) >= 2 * passes; }, 1500 * passes + 3000));
    kit::Pump(200);
  }

  std::unique_ptr<rig::VirtualCard> m_waiting;
  Back m_back = Back::SameCard;
  size_t m_atSwap = 0;
};

// Commands that change a card or carry a PIN to it: VERIFY with a PIN and
// PIN changes, and the writes (files and records made, written, activated
// or deleted, keys put or made, the card cleared).
std::vector<std::string> WritesAndPins(const std::vector<std::string>& apdus) {
  std::vector<std::string> out = PinTraffic(apdus);
  for (const std::string& line : apdus) {
    if (line.size() < 8 || line[0] != '>') continue;
    const std::string ins = line.substr(5, 2);
    for (const char* write : {"D6", "DC", "E0", "44", "E4", "DA", "30", "46"})
      if (ins == write) out.push_back(line);
  }
  return out;
}

struct SwapCase {
  const char* where;           // the dialog up while the card is swapped
  bool loggedIn;               // the User logged in before the command
  std::function<void()> run;   // the command
  std::string end;             // the status text once the log-in is over
  std::vector<Back> backs;     // the cards put back
};

TEST_F(CardSwapFlow, CardSwappedBehindEachDialogEndsTheLogIn) {
  StartWith(kit::CardState::Token64WithP12);
  const std::string pin = Card().userPin;
  const std::string p12 = m_folder + "/import.p12";
  const std::string exported = m_folder + "/exported.cer";
  std::filesystem::copy_file(kit::P12File(), p12);
  const std::string sessionGone = "The specified session handle was invalid.";
  const std::string closedLoggedOut = " has been closed. Token has been automatically logged out.";
  // What the window shows when it finds the log-in over by itself.
  const std::string loggedOut = "Token has been automatically logged out.";
  const std::vector<Back> both = {Back::SameCard, Back::OtherCard};

  const std::vector<SwapCase> cases = {
      {"TOLMAR_CHANGE_PIN_DLG", true,
       [&] {
         script.On("TOLMAR_CHANGE_PIN_DLG", [&](wxDialog& d) {
           SwapUnseen();
           EnterPinChange(pin, "24681357")(d);
         });
         Press("ID_BTN_CHANGE_USER_PIN");
       },
       "Failed to change User PIN. " + sessionGone, {Back::SameCard}},
      {"TOLMAR_RENAME_TOKEN_DLG", true,
       [&] {
         script.On("TOLMAR_RENAME_TOKEN_DLG", [&](wxDialog& d) {
           SwapUnseen();
           kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
           kit::Press(d, "ID_BTN_RIGHT");
         });
         Press("ID_BTN_RENAME_TOKEN");
       },
       "Failed to rename token. " + sessionGone, both},
      {kManager, true, [&] { SwapInManager(tolmar::managers::kCertificateManager, "ID_BTN_NON_WIN_VIEW"); },
       "Certificate Manager" + closedLoggedOut, both},
      {"the certificate manager's Export file dialog", true,
       [&] { SwapBehindFileDialog("ID_BTN_NON_WIN_EXPORT", exported); }, "Certificate Manager" + closedLoggedOut,
       both},
      {"the certificate manager's Import file dialog", true,
       [&] { SwapBehindFileDialog("ID_BTN_NON_WIN_IMPORT", p12); }, "Certificate Manager" + closedLoggedOut, both},
      // Nothing meets the session gone: the manager closes as usual, then
      // the window ends the log-in.
      {"the certificate manager's Import file dialog, cancelled", true,
       [&] { SwapBehindFileDialog("ID_BTN_NON_WIN_IMPORT", ""); }, loggedOut, both},
      {"the Settings dialog", true, [&] { SwapBehindSettings(); }, loggedOut, both},
      // Logout is the first to meet the session gone, pressed before the
      // window could look: it ends the log-in as a log-out does.
      {"the Settings dialog, then Logout at once", true,
       [&] {
         SwapBehindSettings();
         Press("ID_BTN_LOGIN");
       },
       "User has logged out successfully.", both},
      // No log-in to end: the window reads the token in the reader again.
      {"the Settings dialog, logged out", false, [&] { SwapBehindSettings(); }, "Token is ready.",
       {Back::OtherCard}},
      {kSecretKeyManager, true, [&] { SwapInManager(tolmar::managers::kSecretKeyManager, "ID_BTN_ADD"); },
       "Secret Key Manager" + closedLoggedOut, both},
      {"the secret key form", true,
       [&] {
         script.On(kSecretKeyManager, [](wxDialog& d) { PressThenClose(d, "ID_BTN_ADD"); })
             .On("TOLMAR_SECRET_KEY_PROPERTIES_DLG", [&](wxDialog& d) {
               SwapUnseen();
               kit::CloseBox(d);
             });
         OpenManager(tolmar::managers::kSecretKeyManager);
       },
       "Secret Key Manager" + closedLoggedOut, {Back::OtherCard}},
      {"TOLMAR_DATA_OBJECT_MANAGER_DLG", true,
       [&] {
         script.On("TOLMAR_DATA_OBJECT_MANAGER_DLG", [&](wxDialog& d) {
           SwapUnseen();
           kit::CloseBox(d);
         });
         OpenManager(tolmar::managers::kDataObjectManager);
       },
       loggedOut, both},
  };

  for (const SwapCase& c : cases) {
    for (const Back back : c.backs) {
      const bool other = back == Back::OtherCard;
      SCOPED_TRACE(std::string(c.where) + (other ? ", another card put in" : ", the same card put back"));
      const kit::PreparedCard& inReader = other ? Other() : Card();
      m_back = back;
      if (c.loggedIn) LogInWith(pin);
      const size_t mark = status.Size();
      c.run();
      EXPECT_EQ(script.Pending(), 0u);
      // The log-in is over as soon as the dialog has closed.
      EXPECT_TRUE(status.WaitFor(c.end, 3000, mark)) << status.Last();
      kit::Pump(100);
      EXPECT_EQ(status.Last(), c.end);
      ExpectTheCardInTheReader(inReader);
      if (std::string(c.where) == "the Settings dialog") {
        EXPECT_FALSE(
            kit::SavePng(Frame(), other ? "main-window-after-swap-settings" : "main-window-after-same-card-settings")
                .empty());
      }
      // The next log-in names that token (typed by hand on another card)
      // and tries the PIN given on it alone: no other try reached the card
      // since it went in.
      if (other) {
        EXPECT_EQ(LogInByHandOnTheOtherCard(), "Enter User PIN for \"Default PIN Token\".");
      } else {
        LogInWith(pin);
      }
      EXPECT_EQ(PinTraffic(CardIn(0).Apdus(m_atSwap)),
                (std::vector<std::string>{Verify(inReader.userPin), "< 90 00"}));
      EXPECT_EQ(Press("ID_BTN_LOGIN"),
                (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
      EXPECT_EQ(Record().hSession, 0u);
      if (other) PutTheTablesCardBack();
    }
  }
}

// The look after a pause at a live session asks the token module alone: the
// card in the reader gets no command, and the log-in stands.
TEST_F(CardSwapFlow, LookAfterAPauseSendsTheCardNothing) {
  StartWith(kit::CardState::Token64WithP12);
  LogInWith(Card().userPin);
  kit::Pump(1200);  // the looks after the log-in's own pauses
  const size_t trace = CardIn(0).Trace().size();
  const size_t log = TokenLogMark();
  const size_t mark = status.Size();
  Frame().PausePoll();
  Frame().ResumePoll();
  ASSERT_TRUE(kit::PumpUntil([&] { return TokenLog(log).find("C_GetSessionInfo() Exit: OK") != std::string::npos; },
                             15000));
  kit::Pump(100);
  EXPECT_TRUE(CardIn(0).Apdus(trace).empty());
  EXPECT_TRUE(status.Since(mark).empty());
  EXPECT_TRUE(Record().bIsLoggedIn);
  EXPECT_EQ(LoginLabel(), "Logout");
}

// The log-in dialog up while the card in the reader is swapped between two
// polling passes, and the PIN of the card it names typed by hand: Return
// typed before the next pass (polling still held then), or the dialog left
// up across the next passes. Another card gets no PIN: the log-in finds
// another token in the reader before it sends one, or the pass closes the
// dialog first; either way the command reports its cancellation, as when a
// pass finds a card taken out, and the window shows the card in the reader.
// The same card put back loses nothing: the dialog stays up and the log-in
// goes through.
TEST_F(CardSwapFlow, SwapBetweenTwoPassesUnderTheLogInDialog) {
  StartWith(kit::CardState::Token64WithP12);
  struct Case {
    const char* what;
    Back back;
    bool returnBeforeThePass;
  };
  const Case cases[] = {
      {"Return typed before the next pass", Back::OtherCard, true},
      {"the dialog left up across the next passes", Back::OtherCard, false},
      {"the same card put back, the dialog left up", Back::SameCard, false},
  };
  const std::string cancelled = "User has not logged in because the operation was cancelled.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_back = c.back;
    const bool other = c.back == Back::OtherCard;
    std::optional<kit::PassesHeld> held;
    std::string header;
    const auto returnTyped = std::make_shared<bool>(false);
    script.On("TOLMAR_LOGIN_DLG", [&](wxDialog& d) {
      header = Utf8(kit::Text(d, "ID_LBL_HEADER"));
      held.emplace(Frame());
      Swap();
      TypeKeys(d, "ID_TXT_PIN", Card().userPin);
      if (c.returnBeforeThePass) {
        // Held until the command's own first pause ends.
        *returnTyped = true;
        TypeReturn(d);
        return;
      }
      held.reset();
      // Left up: a pass may end it, in its own loop. Otherwise Return.
      ReturnLater(d, returnTyped);
    });
    const size_t mark = status.Size();
    Click(TolmarFrame::ID_BTN_LOGIN);
    EXPECT_TRUE(status.WaitFor(other ? cancelled : "User has logged in successfully.", 8000, mark)) << status.Last();
    kit::Pump(300);
    held.reset();
    const bool endedByAPass = !*returnTyped;
    EXPECT_EQ(header, "Enter User PIN for \"Certificate Token\".");
    EXPECT_EQ(script.Pending(), 0u);
    if (!other) {
      EXPECT_FALSE(endedByAPass);
      EXPECT_EQ(PinTraffic(CardIn(0).Apdus(m_atSwap)), (std::vector<std::string>{Verify(Card().userPin), "< 90 00"}));
      EXPECT_TRUE(Record().bIsLoggedIn);
      EXPECT_EQ(LoginLabel(), "Logout");
      EXPECT_EQ(DetailsRow(6), Card().serial);
      EXPECT_EQ(Press("ID_BTN_LOGIN"),
                (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
      continue;
    }
    EXPECT_EQ(endedByAPass, !c.returnBeforeThePass);
    // No PIN reached the card in the reader.
    EXPECT_TRUE(PinTraffic(CardIn(0).Apdus(m_atSwap)).empty());
    EXPECT_EQ(status.Last(), cancelled);
    ExpectTheCardInTheReader(Other());
    if (c.returnBeforeThePass) {
      EXPECT_FALSE(kit::SavePng(Frame(), "main-window-after-swap-under-login").empty());
    }
    // The next log-in names the card in the reader; its own PIN alone
    // reaches it.
    EXPECT_EQ(LogInByHand(Other().userPin), "Enter User PIN for \"Default PIN Token\".");
    EXPECT_EQ(PinTraffic(CardIn(0).Apdus(m_atSwap)), (std::vector<std::string>{Verify(Other().userPin), "< 90 00"}));
    EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
    PutTheTablesCardBack();
  }
}

// The same with the unblock dialog: the SO PIN and a new User PIN typed for
// the card it was opened for, Return typed before the next pass. The card
// in the reader gets neither the SO PIN nor a new User PIN.
TEST_F(CardSwapFlow, SwapBetweenTwoPassesUnderTheUnblockDialog) {
  StartWith(kit::CardState::Token64WithP12);
  m_back = Back::OtherCard;
  std::optional<kit::PassesHeld> held;
  script.On("TOLMAR_UNLOCK_PIN_DLG", [&](wxDialog& d) {
    held.emplace(Frame());
    Swap();
    TypeKeys(d, "ID_TXT_USER_PIN", "24681357");
    TypeKeys(d, "ID_TXT_USER_PIN_COPY", "24681357");
    TypeKeys(d, "ID_TEXTCTRL3", kit::kSoPin);
    TypeReturn(d);
  });
  const size_t mark = status.Size();
  Click(TolmarFrame::ID_BTN_UNLOCK_USER_PIN);
  const std::string cancelled = "User PIN has not been unlocked because the operation was cancelled.";
  EXPECT_TRUE(status.WaitFor(cancelled, 8000, mark)) << status.Last();
  kit::Pump(300);
  held.reset();
  EXPECT_EQ(status.Last(), cancelled);
  EXPECT_TRUE(WritesAndPins(CardIn(0).Apdus(m_atSwap)).empty());
  ExpectTheCardInTheReader(Other());
  // Its User PIN is the one it had.
  EXPECT_EQ(LogInByHand(Other().userPin), "Enter User PIN for \"Default PIN Token\".");
  EXPECT_EQ(PinTraffic(CardIn(0).Apdus(m_atSwap)), (std::vector<std::string>{Verify(Other().userPin), "< 90 00"}));
}

// A card swapped between two polling passes with no dialog up: the next
// pass sees it (PC/SC counts the card's going and coming, though the
// counts of slots and tokens stay), and the window shows the card in the
// reader, ending a log-in that went with the card. The same card put back
// without a log-in to end loses nothing and tells nothing. The next log-in,
// typed by hand, names the card in the reader and works.
TEST_F(CardSwapFlow, SwapBetweenTwoPassesWithNoDialogUp) {
  StartWith(kit::CardState::Token64WithP12);
  struct Case {
    const char* what;
    bool loggedIn;
    Back back;
    std::string end;  // the window's text once it has looked; empty: none
  };
  const std::string loggedOut = "Token has been automatically logged out.";
  const std::vector<Case> cases = {
      {"logged out, another card put in", false, Back::OtherCard, "Token is ready."},
      {"logged in, another card put in", true, Back::OtherCard, loggedOut},
      {"logged in, the same card put back", true, Back::SameCard, loggedOut},
      {"logged out, the same card put back", false, Back::SameCard, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_back = c.back;
    const bool other = c.back == Back::OtherCard;
    const kit::PreparedCard& inReader = other ? Other() : Card();
    if (c.loggedIn) LogInByHand(Card().userPin);
    const size_t mark = status.Size();
    {
      kit::PassesHeld held(Frame());
      Swap();
    }
    if (c.end.empty()) {
      WaitForPasses(2);
    } else {
      // Within a pass or two.
      EXPECT_TRUE(status.WaitFor(c.end, 3000, mark)) << status.Last();
      kit::Pump(300);
    }
    EXPECT_EQ(status.Since(mark), c.end.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.end});
    ExpectTheCardInTheReader(inReader);
    if (&c == &cases.front()) {
      EXPECT_FALSE(kit::SavePng(Frame(), "main-window-after-swap-between-passes").empty());
    }
    EXPECT_EQ(LogInByHand(inReader.userPin), std::string("Enter User PIN for \"") + inReader.label + "\".");
    EXPECT_EQ(PinTraffic(CardIn(0).Apdus(m_atSwap)),
              (std::vector<std::string>{Verify(inReader.userPin), "< 90 00"}));
    EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Logging out . . .", "User has logged out successfully."}));
    if (other) PutTheTablesCardBack();
  }
}

// A command whose first PIN try failed keeps its session for the next try;
// the card is pulled and put back, or another put in its place, with the
// dialog still up and before the window looks (the window's own pause). The
// next try acts as it does without the failed one before it: on the same
// card a session on it and the try's VERIFY (the User PIN of the log-in and
// of the PIN change, the SO PIN of the check and of the unblock), then what
// follows it; another card gets nothing, the command ends with its
// cancellation text and the window shows the card in the reader. Never
// "session handle was invalid".
TEST_F(CardSwapFlow, TryAfterAFailedOneGoesOnOnTheNamedTokenOnly) {
  StartWith(kit::CardState::Token64WithP12);
  const std::string pin = Card().userPin;
  struct Case {
    const char* what;
    std::string button;              // a main window button, or empty: the initialisation
    const char* dialog;
    kit::DialogAction wrong, right;  // the failed try, the next one
    std::string done;                // the text of the next try on the same card
    std::string cancelled;
    std::string pinTraffic;          // what the same card gets first: the PIN of the next try
    bool loggedIn = false;           // the User logged in before the command
  };
  const std::vector<Case> cases = {
      {"log-in", "ID_BTN_LOGIN", "TOLMAR_LOGIN_DLG", EnterPin("11111111"), EnterPin(pin),
       "User has logged in successfully.", "User has not logged in because the operation was cancelled.",
       Verify(pin)},
      {"unblock", "ID_BTN_UNLOCK_USER_PIN", "TOLMAR_UNLOCK_PIN_DLG", EnterUnblock("11111111", pin),
       EnterUnblock(kit::kSoPin, pin), "User PIN has been unlocked successfully.",
       "User PIN has not been unlocked because the operation was cancelled.", Verify(kit::kSoPin, true)},
      {"SO PIN check of the re-initialisation", "", "TOLMAR_LOGIN_DLG", EnterPin("11111111"), EnterPin(kit::kSoPin),
       "", "Token has not been re-initialized because operation was cancelled.", Verify(kit::kSoPin, true)},
      // The command logs the User out before its first try. Last: the same
      // card keeps the new PIN.
      {"User PIN change", "ID_BTN_CHANGE_USER_PIN", "TOLMAR_CHANGE_PIN_DLG", EnterPinChange("11111111", "24681357"),
       EnterPinChange(pin, "24681357"), "User PIN has been changed successfully.",
       "User PIN has not been changed because the operation was cancelled. Token has been automatically logged out.",
       Verify(pin), true},
  };
  for (const Case& c : cases) {
    const std::vector<Back> backs =
        c.loggedIn ? std::vector<Back>{Back::OtherCard, Back::SameCard} : std::vector<Back>{Back::SameCard, Back::OtherCard};
    for (const Back back : backs) {
      const bool other = back == Back::OtherCard;
      SCOPED_TRACE(std::string(c.what) + (other ? ", another card put in" : ", the same card put back"));
      m_back = back;
      if (c.loggedIn) LogInWith(pin);
      script.On(c.dialog, c.wrong).On(c.dialog, [&](wxDialog& d) {
        SwapUnseen();
        c.right(d);
      });
      // The re-initialisation's form is cancelled once the check is through.
      if (c.button.empty() && !other) script.On("TOLMAR_INITIALIZE_TOKEN_DLG", Cancel());
      const size_t mark = status.Size();
      if (c.button.empty())
        Send(TolmarFrame::ID_BTN_INITIALIZE_TOKEN);
      else
        Press(c.button);
      kit::Pump(300);
      EXPECT_EQ(script.Pending(), 0u);
      const std::vector<std::string> texts = status.Since(mark);
      for (const std::string& text : texts) EXPECT_EQ(text.find("session handle"), std::string::npos) << text;
      const std::vector<std::string> traffic = PinTraffic(CardIn(0).Apdus(m_atSwap));
      if (other) {
        EXPECT_EQ(status.Last(), c.cancelled);
        EXPECT_TRUE(WritesAndPins(CardIn(0).Apdus(m_atSwap)).empty());
        ExpectTheCardInTheReader(Other());
        PutTheTablesCardBack();
        continue;
      }
      EXPECT_EQ(std::vector<std::string>(traffic.begin(), traffic.begin() + std::min<size_t>(traffic.size(), 2)),
                (std::vector<std::string>{c.pinTraffic, "< 90 00"}))
          << testing::PrintToString(texts);
      // The log-in, the unblock and the check send that one PIN alone.
      if (!c.loggedIn) {
        EXPECT_EQ(traffic.size(), 2u);
      }
      if (c.button.empty()) {
        EXPECT_EQ(status.Last(), "Token has not been re-initialized because operation was cancelled.");
      } else {
        EXPECT_EQ(status.Last(), c.done);
      }
      if (Record().bIsLoggedIn) Press("ID_BTN_LOGIN");
    }
  }
}

// The initialisation form up while the card in the reader is swapped
// between two polling passes, and "Initialize Token" pressed before the
// next pass: the re-initialisation's form (after the SO PIN check of the
// token) and the first initialisation's (of a blank card). Another token, a
// blank card or none in the reader: nothing is written to the card there,
// the command ends with the form's cancellation text and the window shows
// the reader as it is. The same card pulled and put back is initialised.
TEST_F(CardSwapFlow, InitialisationFormWritesOnlyToItsOwnCard) {
  enum class In { OtherToken, BlankCard, NoCard, SameCard };
  const char* const inNames[] = {"another token", "a blank card", "no card", "the same card"};
  struct Form {
    const char* what;
    kit::CardState card;
    std::string cancelled, done;
  };
  const Form forms[] = {
      {"re-initialisation", kit::CardState::Token64WithP12,
       "Token has not been re-initialized because operation was cancelled.",
       "Token has been re-initialized successfully."},
      {"first initialisation", kit::CardState::Blank32,
       "Token has not been initialized because operation was cancelled.", "Token has been initialized successfully."},
  };
  // A blank card of its own serial number, beside the prepared one.
  const std::string blankFile = m_folder + "/other-blank.state";
  const std::string blankSerial = "0102030405D7";
  {
    std::string state = testsupport::ReadFile(kit::PreparedStateFile(kit::CardState::Blank32));
    const size_t at = state.find("\nserial ") + 8;
    state.replace(at, 12, blankSerial);
    testsupport::WriteFile(blankFile, state);
  }
  StartWith(kit::CardState::Token64WithP12);
  for (const Form& form : forms) {
    for (const In in : {In::OtherToken, In::BlankCard, In::NoCard, In::SameCard}) {
      SCOPED_TRACE(std::string(form.what) + ", " + inNames[static_cast<int>(in)] + " in the reader");
      const bool reinitialise = form.card != kit::CardState::Blank32;
      ShowFreshCard(form.card);
      if (reinitialise) script.On("TOLMAR_LOGIN_DLG", EnterPin(kit::kSoPin));
      std::optional<kit::PassesHeld> held;
      script.On("TOLMAR_INITIALIZE_TOKEN_DLG", [&](wxDialog& d) {
        held.emplace(Frame());
        Remove(0);
        m_atSwap = 0;
        if (in == In::SameCard) {
          m_atSwap = CardIn(0).Trace().size();
          Reinsert(0);
        } else if (in == In::OtherToken) {
          Insert(0, kit::CardState::Token64DefaultPin);
          m_atSwap = CardIn(0).Trace().size();
        } else if (in == In::BlankCard) {
          m_cards[0] = std::make_unique<rig::VirtualCard>(0, blankFile, blankFile + ".trace");
          m_cards[0]->Insert();
          m_atSwap = CardIn(0).Trace().size();
        }
        EXPECT_FALSE(kit::SavePng(d, reinitialise ? "reinitialise-form" : "initialise-form").empty());
        kit::Press(d, "ID_BTN_RIGHT");
      });
      const size_t mark = status.Size();
      Send(TolmarFrame::ID_BTN_INITIALIZE_TOKEN);
      const std::string& end = in == In::SameCard ? form.done : form.cancelled;
      EXPECT_TRUE(status.WaitFor(end, 30000, mark)) << status.Last();
      held.reset();
      WaitForPasses(2);
      EXPECT_EQ(script.Pending(), 0u);
      // The command's texts end with the outcome; a pass that finds the
      // slot changed may tell so afterwards, and take the selection.
      const std::vector<std::string> texts = status.Since(mark);
      if (!kit::AnySlotSelected(Frame())) SelectAgain();
      const auto running = std::find(texts.begin(), texts.end(),
                                     reinitialise ? "Re-initializing token . . . Please do not remove card/token."
                                                  : "Initializing token . . . Please do not remove card/token.");
      ASSERT_NE(running, texts.end()) << testing::PrintToString(texts);
      ASSERT_NE(running + 1, texts.end());
      EXPECT_EQ(*(running + 1), in == In::SameCard ? "Updating token information . . ." : end);
      EXPECT_FALSE(Frame().IsInitializing());
      const std::vector<std::string> received =
          in == In::NoCard ? std::vector<std::string>{} : CardIn(0).Apdus(m_atSwap);
      size_t creates = 0;
      for (const std::string& line : received) creates += line.rfind("> 00 E0 ", 0) == 0 ? 1 : 0;
      std::printf("[ %s, %s ] commands %zu, writes and PINs %zu, CREATE FILE %zu: %s\n", form.what,
                  inNames[static_cast<int>(in)], received.size() / 2, WritesAndPins(received).size(), creates,
                  testing::PrintToString(texts).c_str());
      switch (in) {
        case In::SameCard:
          EXPECT_GT(creates, 0u);
          EXPECT_EQ(DetailsRow(3), "Vexa Card OS 5");
          EXPECT_EQ(DetailsRow(6), kit::Card(form.card).serial);
          break;
        case In::OtherToken:
          EXPECT_TRUE(WritesAndPins(received).empty());
          ExpectTheCardInTheReader(Other());
          break;
        case In::BlankCard:
          EXPECT_TRUE(WritesAndPins(received).empty());
          EXPECT_EQ(SerialInRecord(), blankSerial);
          EXPECT_FALSE(tolmar::details::IsTokenInitialized(Record().sTokenInfo));
          EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
          break;
        case In::NoCard:
          EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
          break;
      }
      if (in == In::OtherToken && reinitialise) {
        EXPECT_FALSE(kit::SavePng(Frame(), "main-window-after-swap-under-initialisation").empty());
      }
    }
  }
}

// A PKCS#12 import cut by a swap: the card pulls itself out at a command of
// the import (early, or later on, in the reload of the list) and the other
// card goes in at once, all while the import holds polling paused. The
// manager closes within a polling pass or two with the texts it closes with
// when an action of it meets a card swapped behind it, and the window shows
// the card in the reader; that card gets no write and no PIN.
TEST_F(CardSwapFlow, ImportCutBySwapClosesTheManager) {
  StartWith(kit::CardState::Token64WithP12);
  const std::string p12 = m_folder + "/import.p12";
  std::filesystem::copy_file(kit::P12File(), p12);
  for (const unsigned cut : {3u, 150u}) {
    SCOPED_TRACE("the card pulled at command " + std::to_string(cut) + " of the import");
    m_back = Back::OtherCard;
    LogInByHand(Card().userPin);
    script.ChooseFile(p12);
    script.On("TOLMAR_LOGIN_DLG", [&](wxDialog& d) {
      TypeKeys(d, "ID_TXT_PIN", kit::kP12Password);
      CardIn(0).PullAt(cut);
      TypeReturn(d);
    });
    bool pulled = false;
    const auto closedByTheTest = std::make_shared<bool>(false);
    std::chrono::steady_clock::time_point inserted;
    script.On(kManager, [&](wxDialog& d) {
      kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
      // The worker's outcome waits in the queue until the manager's loop
      // runs again: the other card is in before it is taken.
      for (int i = 0; i < 1000 && !pulled; ++i) {
        pulled = CardIn(0).Pulled();
        if (!pulled) wxMilliSleep(10);
      }
      if (pulled) {
        m_atSwap = m_waiting->Trace().size();
        m_waiting->Insert();
        std::swap(m_cards[0], m_waiting);
      }
      inserted = std::chrono::steady_clock::now();
      // Left up; closed here when still up 3 s on (a pass or two).
      const wxWeakRef<wxDialog> weak(&d);
      kit::After(3000, [weak, closedByTheTest] {
        if (!weak || !weak->IsModal()) return;
        *closedByTheTest = true;
        kit::CloseBox(*weak);
      });
    });
    const size_t mark = status.Size();
    OpenManager(tolmar::managers::kCertificateManager);
    const double closedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - inserted).count();
    kit::Pump(300);
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(*closedByTheTest) << closedAfter;
    EXPECT_LT(closedAfter, 3.0);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(status.Last(), "Certificate Manager has been closed. Token has been automatically logged out.")
        << testing::PrintToString(status.Since(mark));
    EXPECT_TRUE(WritesAndPins(CardIn(0).Apdus(m_atSwap)).empty());
    ExpectTheCardInTheReader(Other());
    PutTheTablesCardBack();
  }
}

}  // namespace
