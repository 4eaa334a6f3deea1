// Rename Token and Unlock User PIN through the main window on virtual
// tokens, and a command without a selected slot.
#include "TokenFlow.h"

namespace {

using namespace flows;

const std::string kPin = kit::Card(kit::CardState::Token64ChangedPin).userPin;

class RenameUnblockFlow : public TokenFlow {
 protected:
  std::string TokenNameRow() { return Utf8(Frame().StringifiedCellContent(3, 1)); }
  // Whether the command's trace has the label, as hex bytes, written to the
  // TokenInfo file and accepted.
  bool LabelWritten(const std::string& label) const {
    for (size_t i = 0; i + 1 < apdus.size(); ++i)
      if (apdus[i].rfind("> 00 D6 ", 0) == 0 && apdus[i].find(label) != std::string::npos)
        return apdus[i + 1] == "< 90 00";
    return false;
  }
  // Puts the card back and selects its slot once the slot list shows it.
  void ReinsertAndSelect() {
    const size_t mark = status.Size();
    Reinsert(0);
    ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 8000, mark));
    Select();
  }
};

const std::string kRenamedLabel = " 52 65 6E 61 6D 65 64 20 54 6F 6B 65 6E";  // "Renamed Token"

TEST_F(RenameUnblockFlow, NoSelectedSlotIsAnInvalidSelection) {
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  script.Rearm();
  // The buttons are disabled without a selection; their commands are sent.
  for (long id : {TolmarFrame::ID_BTN_LOGIN, TolmarFrame::ID_BTN_CHANGE_USER_PIN, TolmarFrame::ID_BTN_CHANGE_SO_PIN,
                  TolmarFrame::ID_BTN_RENAME_TOKEN, TolmarFrame::ID_BTN_UNLOCK_USER_PIN})
    EXPECT_EQ(Send(id), (std::vector<std::string>{"Invalid selection."})) << id;
  EXPECT_EQ(Buttons(), (std::vector<bool>(6, false)));
  EXPECT_TRUE(script.Met().empty());
  EXPECT_TRUE(apdus.empty());
}

TEST_F(RenameUnblockFlow, RenamedLabelSurvivesTheCardLeavingAndComingBack) {
  StartWith(kit::CardState::Token64ChangedPin);
  LogInWith(kPin);
  script.On("TOLMAR_RENAME_TOKEN_DLG", [](wxDialog& d) {
    EXPECT_EQ(Utf8(kit::Text(d, "ID_TXT_CURRENT_LABEL")), "Quenta Token 64");
    kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
    EXPECT_FALSE(kit::SavePng(d, "rename-token").empty());
    kit::Press(d, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(Press("ID_BTN_RENAME_TOKEN"), (std::vector<std::string>{"Preparing to rename token . . .",
                                                                    "Renaming token . . .",
                                                                    "Token has been renamed successfully."}));
  // The label went to the card's TokenInfo file and was accepted.
  EXPECT_TRUE(LabelWritten(kRenamedLabel));
  EXPECT_EQ(TokenNameRow(), "Renamed Token");
  EXPECT_EQ(Frame().DetailsList()->GetItemCount(), 15);
  EXPECT_EQ(Buttons(), kLoggedInButtons);
  EXPECT_EQ(Frame().FindFocus(), Frame().SlotTree());

  const size_t mark = status.Size();
  Remove(0);
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 8000, mark));
  ReinsertAndSelect();
  EXPECT_EQ(TokenNameRow(), "Renamed Token");
  EXPECT_EQ(kit::TreeTexts(Frame())[0], "Tavu5 Virtual Reader 00 00 [Card Present]");
}

// The card goes at the rename's 19th command, once the label is written
// (and the module has taken its write as done): the rename is reported as
// done, and the card's going ends the log-in; the card put back shows the
// new label.
TEST_F(RenameUnblockFlow, CardGoingAfterTheLabelWasWrittenStillRenames) {
  StartWith(kit::CardState::Token64ChangedPin);
  LogInWith(kPin);
  script.On("TOLMAR_RENAME_TOKEN_DLG", [this](wxDialog& d) {
    kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
    CardIn(0).PullAt(19);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(Press("ID_BTN_RENAME_TOKEN"), (std::vector<std::string>{"Preparing to rename token . . .",
                                                                    "Renaming token . . .",
                                                                    "Token has been renamed successfully."}));
  const size_t mark = status.Size();  // the rebuild comes with the next events
  EXPECT_TRUE(LabelWritten(kRenamedLabel));
  EXPECT_TRUE(CardIn(0).Pulled());
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_EQ(Record().hSession, 0u);
  EXPECT_EQ(LoginLabel(), "Login");

  // Polling finds the slot empty, then the card back with its new label.
  ASSERT_TRUE(status.WaitFor("Slot list has been updated.", 8000, mark));
  ReinsertAndSelect();
  EXPECT_EQ(TokenNameRow(), "Renamed Token");
  LogInWith(kPin);
}

TEST_F(RenameUnblockFlow, CancelledRenameAndUnblock) {
  StartWith(kit::CardState::Token64ChangedPin);
  script.On("TOLMAR_UNLOCK_PIN_DLG", Cancel());
  EXPECT_EQ(Press("ID_BTN_UNLOCK_USER_PIN"),
            (std::vector<std::string>{"Preparing to unlock User PIN . . .",
                                      "User PIN has not been unlocked because the operation was cancelled."}));
  EXPECT_EQ(Record().hSession, 0u);
  LogInWith(kPin);
  script.On("TOLMAR_RENAME_TOKEN_DLG", Cancel());
  EXPECT_EQ(Press("ID_BTN_RENAME_TOKEN"),
            (std::vector<std::string>{"Preparing to rename token . . .",
                                      "Token has not been renamed because the operation was cancelled."}));
  EXPECT_TRUE(apdus.empty());
  EXPECT_EQ(TokenNameRow(), "Quenta Token 64");
}

TEST_F(RenameUnblockFlow, RenameFindsTheUserLoggedOutBehindTheWindowsBack) {
  StartWith(kit::CardState::Token64ChangedPin);
  LogInWith(kPin);
  const CK_SESSION_HANDLE session = Record().hSession;
  Frame().PausePoll();
  ASSERT_EQ(Cryptoki().LogOut(session), CKR_OK);
  Frame().ResumePoll();
  script.On("TOLMAR_RENAME_TOKEN_DLG", [](wxDialog& d) {
    kit::Type(d, "ID_TXT_NEW_LABEL", "Renamed Token");
    kit::Press(d, "ID_BTN_RIGHT");
  });
  EXPECT_EQ(Press("ID_BTN_RENAME_TOKEN"),
            (std::vector<std::string>{"Preparing to rename token . . .", "Renaming token . . .",
                                      "Failed to rename token. Token has been automatically logged out."}));
  // The label was not written.
  for (const std::string& line : apdus) EXPECT_NE(line.rfind("> 00 D6 ", 0), 0u) << line;
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_EQ(Record().hSession, 0u);
  EXPECT_EQ(Cryptoki().CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(LoginLabel(), "Login");
  EXPECT_EQ(Buttons(), kLoggedOutButtons);
}

TEST_F(RenameUnblockFlow, BlockedPinIsUnblockedWithTheSoPinAndTheNewPinLogsIn) {
  StartWith(kit::CardState::Token64ChangedPin);
  BlockUserPin();
  const std::string fresh = "24681357";
  script.On("TOLMAR_UNLOCK_PIN_DLG", EnterUnblock("11111111", fresh))
      .On("TOLMAR_UNLOCK_PIN_DLG", Checked(
                                       [](wxDialog& d) {
                                         EXPECT_EQ(Utf8(kit::Text(d, "ID_LBL_STATUS")),
                                                   "Incorrect SO PIN. 7 attempts left.");
                                         for (const char* field : {"ID_TXT_USER_PIN", "ID_TXT_USER_PIN_COPY",
                                                                   "ID_TEXTCTRL3"})
                                           EXPECT_EQ(Utf8(kit::Text(d, field)), "") << field;
                                         EXPECT_FALSE(kit::SavePng(d, "unlock-wrong-so-pin").empty());
                                       },
                                       EnterUnblock(kit::kSoPin, fresh)));
  EXPECT_EQ(Press("ID_BTN_UNLOCK_USER_PIN"),
            (std::vector<std::string>{"Preparing to unlock User PIN . . .", "Unlocking User PIN . . .",
                                      "Failed to unlock the User PIN.", "User PIN has been unlocked successfully."}));
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify("11111111", true), "< 63 C7",
                                                         Verify(kit::kSoPin, true), "< 90 00"}));
  // The new User PIN record (reference 81, 8 tries, the PIN's length and
  // bytes, no second code) was written.
  const std::string record = "> 00 DC 01 04 0D 81 88 " + PinBytes(fresh) + " 00 00";
  const auto written = std::find(apdus.begin(), apdus.end(), record);
  ASSERT_NE(written, apdus.end());
  EXPECT_EQ(*(written + 1), "< 90 00");
  EXPECT_FALSE(Record().bIsLoggedIn);
  EXPECT_NE(Record().hSession, 0u);  // opened for the unblock and left open
  EXPECT_EQ(Buttons(), kLoggedOutButtons);

  script.On("TOLMAR_LOGIN_DLG", EnterPin(fresh));
  EXPECT_EQ(Press("ID_BTN_LOGIN"), (std::vector<std::string>{"Preparing to login . . .", "Logging in . . .",
                                                             "User has logged in successfully."}));
  EXPECT_EQ(PinTraffic(apdus), (std::vector<std::string>{Verify(fresh), "< 90 00"}));
}

}  // namespace
