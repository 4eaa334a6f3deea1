// The token commands of the main window on the real modules with virtual
// cards in the rig: the fixture starts the application with a prepared card,
// selects its slot, presses a button by window name and reads back the
// message line, the dialogs' status lines and the card's APDU trace.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "DialogScript.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "RigWorld.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"

namespace flows {

inline std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The PIN as the card sees it in a VERIFY or CHANGE REFERENCE DATA: length
// and bytes in hex.
inline std::string PinBytes(const std::string& pin) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(pin.size()));
  std::string out = text;
  for (unsigned char c : pin) {
    std::snprintf(text, sizeof text, " %02X", c);
    out += text;
  }
  return out;
}
// "> 00 20 00 81 08 31 33 ..." for the User PIN (reference 81) or the SO PIN (01).
inline std::string Verify(const std::string& pin, bool so = false) {
  return std::string("> 00 20 00 ") + (so ? "01 " : "81 ") + PinBytes(pin);
}
inline std::string ChangeReference(const std::string& pin, bool so = false) {
  return std::string("> 00 24 01 ") + (so ? "01 " : "81 ") + PinBytes(pin);
}

// The commands that carry or change a PIN, each with the card's answer:
// VERIFY with data, CHANGE REFERENCE DATA and UPDATE RECORD of a PIN file.
inline std::vector<std::string> PinTraffic(const std::vector<std::string>& apdus) {
  std::vector<std::string> out;
  for (size_t i = 0; i < apdus.size(); ++i) {
    const std::string& line = apdus[i];
    const bool verify = line.rfind("> 00 20 00 ", 0) == 0 && line.size() > 17;
    const bool change = line.rfind("> 00 24 ", 0) == 0;
    if (!verify && !change) continue;
    out.push_back(line);
    if (i + 1 < apdus.size() && apdus[i + 1][0] == '<') out.push_back(apdus[i + 1]);
  }
  return out;
}

// Dialog steps.
inline kit::DialogAction EnterPin(const std::string& pin) {
  return [pin](wxDialog& d) {
    kit::Type(d, "ID_TXT_PIN", pin);
    kit::Press(d, "ID_BTN_RIGHT");
  };
}
inline kit::DialogAction Cancel() {
  return [](wxDialog& d) { kit::Press(d, "ID_BTN_LEFT"); };
}
// The change-PIN dialog: current PIN (empty when not asked), new PIN twice.
inline kit::DialogAction EnterPinChange(const std::string& current, const std::string& fresh) {
  return [current, fresh](wxDialog& d) {
    if (!current.empty()) kit::Type(d, "ID_TXT_CURRENT_PIN", current);
    kit::Type(d, "ID_TXT_NEW_PIN", fresh);
    kit::Type(d, "ID_TXT_NEW_PIN_COPY", fresh);
    kit::Press(d, "ID_BTN_RIGHT");
  };
}
inline kit::DialogAction EnterUnblock(const std::string& soPin, const std::string& fresh) {
  return [soPin, fresh](wxDialog& d) {
    kit::Type(d, "ID_TXT_USER_PIN", fresh);
    kit::Type(d, "ID_TXT_USER_PIN_COPY", fresh);
    kit::Type(d, "ID_TEXTCTRL3", soPin);
    kit::Press(d, "ID_BTN_RIGHT");
  };
}
// Runs `check` on the shown dialog first, then `then`.
inline kit::DialogAction Checked(std::function<void(wxDialog&)> check, kit::DialogAction then) {
  return [check, then](wxDialog& d) {
    check(d);
    then(d);
  };
}

class TokenFlow : public kit::RigWorld {
 protected:
  void TearDown() override {
    EXPECT_TRUE(script.Unexpected().empty());
    kit::RigWorld::TearDown();
  }

  TolmarFrame& Frame() { return *kit::RigWorld::Frame(); }
  STRUCT_TOLMAR_TREE_ITEM& Record(int index = 0) { return Frame().Record(index); }
  Tavu5Cryptoki& Cryptoki() { return *kit::App().GetCryptoki(); }

  // Starts the application with the card in rig slot 0 and selects it.
  void StartWith(kit::CardState state, const std::string& modules = RealModules()) {
    Insert(0, state);
    StartApp(modules);
    ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
    script.Rearm();
    Select();
  }
  void Select(int index = 0) {
    const size_t mark = status.Size();
    kit::SelectSlot(Frame(), index);
    ASSERT_TRUE(status.WaitFor("Token is ready.", 5000, mark));
  }

  // Presses a button of the main window; returns the message line's texts
  // of the command, and leaves the card's trace of it in `apdus`.
  std::vector<std::string> Press(const wxString& button) {
    const size_t mark = status.Size();
    const size_t trace = CardIn(0).Trace().size();
    kit::Press(Frame(), button);
    apdus = CardIn(0).Apdus(trace);
    return status.Since(mark);
  }
  // The same for a command reached only by its identifier (a hidden button).
  std::vector<std::string> Send(long id) {
    const size_t mark = status.Size();
    const size_t trace = CardIn(0).Trace().size();
    wxCommandEvent event(wxEVT_BUTTON, static_cast<int>(id));
    Frame().ProcessWindowEvent(event);
    apdus = CardIn(0).Apdus(trace);
    return status.Since(mark);
  }

  std::string LoginLabel() { return Utf8(Frame().Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel()); }
  std::vector<bool> Buttons() { return kit::ButtonStates(Frame()); }
  std::string KeptPin(int index = 0) { return Utf8(TolmarFunction::EncryptDecryptString(Record(index).strUserPin)); }

  // Logs the User in through the Login button with the right PIN.
  void LogInWith(const std::string& pin) {
    script.On("TOLMAR_LOGIN_DLG", EnterPin(pin));
    const std::vector<std::string> texts = Press("ID_BTN_LOGIN");
    ASSERT_FALSE(texts.empty());
    ASSERT_EQ(texts.back(), "User has logged in successfully.");
  }

  // Blocks the User PIN with eight wrong PINs (the prepared tokens allow
  // 8 tries), as another application could.
  void BlockUserPin() {
    CK_SESSION_HANDLE session = 0;
    Frame().PausePoll();
    ASSERT_EQ(Cryptoki().OpenSession(0, &session), CKR_OK);
    for (int i = 0; i < 8; ++i) Cryptoki().LogIn(CKU_USER, session, "11111111");
    ASSERT_EQ(Cryptoki().CloseSession(session), CKR_OK);
    Frame().ResumePoll();
  }

  kit::DialogScript script;
  std::vector<std::string> apdus;
};

// Enabled states of the six buttons (Initialize, Login, Change User PIN,
// Rename, Unlock, Change SO PIN) for a logged-in and a logged-out token.
inline const std::vector<bool> kLoggedInButtons = {false, true, true, true, false, false};
inline const std::vector<bool> kLoggedOutButtons = {false, true, false, false, true, false};

}  // namespace flows
