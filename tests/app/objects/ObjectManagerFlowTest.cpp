// The secret key and data object managers opened through the main window's
// manager command on the real token module (through the proxy, which
// records every call with its template and refuses single calls on
// request) with prepared virtual cards in the rig.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/listctrl.h>

#include "CardStates.h"
#include "DialogScript.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "MainWindowView.h"
#include "ManagerDlg.h"
#include "ManagerKinds.h"
#include "MessageBoxDlg.h"
#include "RigWorld.h"
#include "SecretKeyForm.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TolmarMain.h"

namespace {

// Drives the secret key and data object manager dialogs end to end through scripted window
// handlers, then checks their lists, status texts, button states and the module calls the proxy
// recorded. ObjectManagerFlow points the application through the proxy at the real token module,
// logs the User in on slot 0 in Open, and collects every manager status line through a static
// listener. Each test registers its handlers in a DialogScript before calling OpenManager, because
// that call returns only after a handler has closed the manager. Proxy Script makes chosen entries
// return given codes, and ClearCalls with CallsOf limits the checked calls to one step.
const char kKeyManager[] = "TOLMAR_SECRET_KEY_MANAGER_DLG";
// Window names that DialogScript.On matches its handlers against; kBox is the yes/no box that the
// delete buttons raise before anything is destroyed.
const char kDataManager[] = "TOLMAR_DATA_OBJECT_MANAGER_DLG";
const char kProperties[] = "TOLMAR_SECRET_KEY_PROPERTIES_DLG";
const char kBox[] = "TOLMAR_MESSAGE_BOX_DLG";

// Converts explicitly as UTF-8 so that control texts compare byte for byte with the std::string
// literals the tests expect.
std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// Rows of a report list, cells joined by "|".
std::vector<std::string> Rows(wxDialog& d) {
  // The reference dynamic_cast throws std::bad_cast if the found control is not a list, so the
  // test fails at once instead of reading the wrong kind of control.
  auto& list = dynamic_cast<wxListCtrl&>(kit::Find(d, "ID_LST_ITEMS"));
  std::vector<std::string> rows;
  for (long row = 0; row < list.GetItemCount(); ++row) {
    std::string line;
    // The first column gets no separator, so cells A, B and C become "A|B|C"; an empty cell leaves
    // two bars side by side, as in "Editor||1.2.3|Public".
    for (int c = 0; c < list.GetColumnCount(); ++c) line += (c ? "|" : "") + Utf8(list.GetItemText(row, c));
    rows.push_back(line);
  }
  return rows;
}

// Selects a row as a click does (the selection handler runs).
void SelectRow(wxDialog& d, long row) {
  auto& list = dynamic_cast<wxListCtrl&>(kit::Find(d, "ID_LST_ITEMS"));
  // Pump(20) lets queued events run before the caller reads the button states.
  list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  kit::Pump(20);
}

// Returns the index of the first row that starts with firstCells, or -1 when none does; callers
// pass the label with its bar, as "Wide|", so that a longer label beginning with the same text
// cannot match.
long RowOf(wxDialog& d, const std::string& firstCells) {
  const std::vector<std::string> rows = Rows(d);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].rfind(firstCells, 0) == 0) return static_cast<long>(i);
  return -1;
}

// The confirmation box: "Yes" is ClickOk, "No" ClickCancel.
MessageBoxDlg& Box(wxDialog& d) { return dynamic_cast<MessageBoxDlg&>(d); }

// The box's message, as one line (the label wraps it).
std::string Warning(wxDialog& box) {
  // Newlines are replaced with spaces so the expected text is one sentence, whatever width the
  // label wraps at.
  wxString text = Box(box).GetMessageLabel()->GetLabel();
  text.Replace("\n", " ");
  return Utf8(text);
}

// Reads the enabled state of each named control in the given order; compared against Buttons(),
// {true, true, false, false, false} means the list and Add are on while Edit, Delete and Delete
// All are off.
std::vector<bool> Enabled(wxDialog& d, const std::vector<const char*>& names) {
  std::vector<bool> states;
  for (const char* name : names) states.push_back(kit::IsEnabled(d, name));
  return states;
}

// Base fixture for both manager kinds: it owns the proxy module and the captured status lines, and
// gives helpers that use the application's own module session with the main window's poll paused.
class ObjectManagerFlow : public kit::RigWorld {
 protected:
  void SetUp() override {
    // The rig is set up before the proxy is reset and pointed at the real module; the ASSERT ends
    // the test here if the proxy cannot take that module.
    kit::RigWorld::SetUp();
    m_proxy->Reset();
    ASSERT_TRUE(m_proxy->SetProxy(kit::FakeModule::RealTokenModule()));
    // The listener gets every line a manager writes, including empty ones, which is why every
    // expected progress sequence in these tests starts with "".
    ManagerDlg::SetStatusLineListener([this](const wxString& text) { m_lines.push_back(Utf8(text)); });
  }
  void TearDown() override {
    // The listener is cleared before the fixture goes away, so the lambda that captures this
    // cannot be called on a destroyed fixture.
    ManagerDlg::SetStatusLineListener(nullptr);
    kit::RigWorld::TearDown();
    m_proxy->SetProxy("");
  }

  // The token in rig slot 0, the application on the proxy, the User logged
  // in as the log-in command leaves the record.
  TolmarFrame& Open(kit::CardState state) {
    // The card goes in before the application starts, and the slot list message is awaited before
    // slot 0 is selected, so the selection finds a populated list.
    Insert(0, state);
    TolmarFrame& frame = StartApp(kit::FakeModule::ProxyFolder());
    EXPECT_TRUE(status.WaitFor("Slot list has been updated."));
    kit::SelectSlot(frame, 0);
    LogInRecord(0, kit::Card(state).userPin);
    // Enables the main window's controls for slot 0's logged-in record.
    frame.EnableAllControls(true, frame.Record(0));
    return frame;
  }
  static Tavu5Cryptoki& Cryptoki() { return *kit::App().GetCryptoki(); }
  // The session of slot 0's record; the automatic log-out tests expect it to read 0 afterwards.
  CK_SESSION_HANDLE Session() { return Frame()->Record(0).hSession; }

  // The Actions menu's manager command (the menu items of these two
  // managers are removed in this edition).
  void OpenManager(int type) { Frame()->OpenCryptoManager(type); }

  // Objects of a class any module client finds in the session.
  CK_ULONG Count(CK_OBJECT_CLASS objectClass) {
    // A one-entry template that matches on the object class alone.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    CK_ULONG found = 0;
    // The main window's poll is paused for the whole search and resumed right after, so no poll
    // call lands between the search calls.
    Frame()->PausePoll();
    // Passes no handle buffer and a limit of 20 and keeps only the found count; every count these
    // tests expect is at most 4.
    EXPECT_EQ(Cryptoki().FindObjects(Session(), templ, 1, nullptr, 20, &found), 0u);
    Frame()->ResumePoll();
    return found;
  }
  // Filters the proxy's recorded calls down to those of one entry name, each with the template it
  // carried.
  std::vector<fakep11::Call> CallsOf(const std::string& entry) { return kit::CallsOf(m_proxy->Calls(), entry); }
  std::vector<std::string> LinesSince(size_t mark) const {
    // The mark is clamped to the current size, so a mark taken from m_lines.size() yields exactly
    // the lines appended since, and a stale larger mark yields none instead of an invalid range.
    return std::vector<std::string>(m_lines.begin() + static_cast<long>(std::min(mark, m_lines.size())), m_lines.end());
  }

  // Each fixture instance gets its own proxy helper; Script, ClearCalls and Calls on it steer and
  // read the module calls of the current test.
  kit::FakeModule m_proxy = kit::FakeModule::Proxy();
  std::vector<std::string> m_lines;
};

// ---------------------------------------------------------------------------
// Secret keys

class SecretKeyManagerFlow : public ObjectManagerFlow {
 protected:
  // Fills the shown properties form for a new key and presses "Add".
  static void DescribeKey(wxDialog& form, const char* label, const char* id, int type, const wxString& value = "") {
    // When no value is given the radio is left as it is and the key's value comes out random, as
    // the 8- and 32-byte values checked in the first test show.
    kit::Type(form, "ID_TXT_KEY_LABEL", label);
    kit::Type(form, "ID_TEXTCTRL_KEYID", id);
    // The type is an index into the key type choice; the listed rows show 0 as DES, 1 as DES3, 2
    // as AES 128 and 4 as AES 256.
    kit::Choose(form, "ID_CBX_KEY_TYPE", type);
    if (!value.empty()) {
      kit::Tick(form, "ID_RAD_SET_VALUE");
      kit::Type(form, "ID_TXT_KEY_VAL", value);
    }
    kit::Press(form, "ID_BTN_DEFAULT");  // labelled "Add"
  }
  // "Add" in the manager with the form filled as given.
  void AddKey(kit::DialogScript& script, wxDialog& manager, const char* label, const char* id, int type,
              const wxString& value = "") {
    // The arguments are captured by value so the handler does not refer to this call's parameters;
    // it runs when the Press below opens the properties form.
    script.On(kProperties, [=](wxDialog& form) { DescribeKey(form, label, id, type, value); });
    kit::Press(manager, "ID_BTN_ADD");
  }
  // The order has to match the bool vectors the tests compare with: list, Add, Edit, Delete,
  // Delete All.
  static const std::vector<const char*>& Buttons() {
    static const std::vector<const char*> names = {"ID_LST_ITEMS", "ID_BTN_ADD", "ID_BTN_EDIT", "ID_BTN_DELETE",
                                                   "ID_BTN_DELETE_ALL"};
    return names;
  }
};

// Sixteen bytes written as spaced hex pairs; in the recorded template they appear as the 32 hex
// digits after "0x00000011=".
const wxString kAes128Value = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

TEST_F(SecretKeyManagerFlow, KeysAddedAreListedWithTheirTemplates) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  // The main status position is taken before the manager opens, so Since(mark) starts with the
  // manager's loading message.
  const size_t mark = status.Size();
  script.On(kKeyManager, [&](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Secret Key Manager");
    EXPECT_EQ(d.GetId(), 0x8888);
    EXPECT_EQ(kit::Text(d, "ID_CBX_SLOT_LIST"), "Tavu5 Virtual Reader 00 00 <Card Present>");
    EXPECT_FALSE(kit::IsEnabled(d, "ID_CBX_SLOT_LIST"));
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "There is no secret key in the token.");
    // With no key yet only the list and Add are on; Edit, Delete and Delete All need a row or a
    // key.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(status.Last(), "Secret Key Manager is currently active . . .");
    // These two lines come from the first load, written before the handler ran.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"Searching for secret keys . . .",
                                                 "There is no secret key in the token."}));

    size_t lines = m_lines.size();
    // Calls are cleared here so that the first add is the only create checked below.
    m_proxy->ClearCalls();
    AddKey(script, d, "AB", "0A 1B", 2, kAes128Value);
    EXPECT_EQ(LinesSince(lines),
              (std::vector<std::string>{"", "Preparing to add a secret key . . .", "Adding the secret key . . .",
                                        "Refreshing secret key list . . .",
                                        "Secret key has been added successfully."}));
    const std::vector<fakep11::Call> created = CallsOf("C_CreateObject");
    ASSERT_EQ(created.size(), 1u);
    // The whole template is compared entry by entry in order, fourteen entries; the entry after
    // "0x00000011=" carries kAes128Value without its spaces.
    EXPECT_EQ(created[0].attributes,
              (std::vector<std::string>{"0x00000003=4142" + std::string(60, '0'), "0x00000102=0A1B",
                                        "0x0000010C=01", "0x00000104=01", "0x00000105=01", "0x00000108=01",
                                        "0x0000010A=01", "0x00000106=01", "0x00000107=01", "0x00000170=01",
                                        "0xFFFFFFFFFFFFFFFF=1F00000000000000",
                                        "0x00000011=00112233445566778899AABBCCDDEEFF", "0x00000001=01",
                                        "0x00000000=0400000000000000"}));
    // Searched again before each load, with the refresh of the slot first.
    const std::vector<std::string> entries = kit::Entries(m_proxy->Calls());
    // Only the first refresh is checked; the ASSERT stops the test before refresh + 1 is read when
    // no refresh was recorded.
    const auto refresh = std::find(entries.begin(), entries.end(), "C_VEXA_RefreshTokenFlag");
    ASSERT_NE(refresh, entries.end());
    EXPECT_EQ(*(refresh + 1), "C_FindObjectsInit");

    // This handler unticks Modifiable before filling the form, so "Single" lists with False in its
    // third column.
    script.On(kProperties, [](wxDialog& form) {
      kit::Tick(form, "ID_CHK_MODIFIABLE", false);
      DescribeKey(form, "Single", "01", 0);
    });
    // The handler for the form is already set, so the button is pressed directly instead of
    // through AddKey.
    kit::Press(d, "ID_BTN_ADD");
    AddKey(script, d, "Double", "02 02", 1);
    AddKey(script, d, "Wide", "04", 4);
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Secret key has been added successfully.");
    std::vector<std::string> rows = Rows(d);
    // The rows are sorted because the test does not rely on the list's order.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"AB|AES 128|True|0A 1B", "Double|DES3|True|02 02",
                                              "Single|DES|False|01", "Wide|AES 256|True|04"}));
    const std::vector<fakep11::Call> all = CallsOf("C_CreateObject");
    // Four creates in all, since calls were not cleared after the first add; index 1 is "Single",
    // 2 "Double" and 3 "Wide".
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].attributes[10], "0xFFFFFFFFFFFFFFFF=1300000000000000");
    EXPECT_EQ(all[1].attributes[9], "0x00000170=00");
    EXPECT_EQ(all[1].attributes[11].size(), std::string("0x00000011=").size() + 16);  // 8 random bytes
    EXPECT_EQ(all[2].attributes[10], "0xFFFFFFFFFFFFFFFF=1400000000000000");
    // "Wide" was given no value, so 64 hex digits follow, which is 32 random bytes, against 16 for
    // the 8 random bytes of "Single".
    EXPECT_EQ(all[3].attributes[11].size(), std::string("0x00000011=").size() + 64);
    // Keys exist but no row is selected, so only Delete All joins the list and Add.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, false, false, true}));
    // A key that is not modifiable cannot be edited, only deleted.
    SelectRow(d, RowOf(d, "Single|"));
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, false, true, true}));
    SelectRow(d, RowOf(d, "Wide|"));
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, true, true, true}));
    // Pump(300) lets layout and painting finish before the image is saved; an empty path would
    // mean nothing was written.
    kit::Pump(300);
    EXPECT_NE(kit::SavePng(d, "secret-key-manager"), "");
    // Closing the manager is what lets OpenManager below return.
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  // An empty Unexpected list means no window showed up without a handler registered for it.
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(status.Since(mark).front(), "Loading Secret Key Manager . . .");
  EXPECT_EQ(status.Last(), "Secret Key Manager has been closed.");
  EXPECT_TRUE(frame.IsEnabled());
  // The four keys are counted through the module after the manager has closed, outside the dialog.
  EXPECT_EQ(Count(CKO_SECRET_KEY), 4u);
}

TEST_F(SecretKeyManagerFlow, RefusedAdditionsShowTheirTexts) {
  Open(kit::CardState::Token32);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    // AES 256 needs the 64 KB card.
    AddKey(script, d, "Wide", "04", 4);
    // On the 32 KB card the add fails with the generic token text and no row is added.
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"),
              "Failed to add the secret key. Some problem has occurred with the token and/or slot.");
    EXPECT_TRUE(Rows(d).empty());
    struct Refusal {
      CK_RV rv;
      const char* text;
    };
    // Each refusal code is paired with the status text the manager is expected to show for it.
    const Refusal refusals[] = {
        {CKR_DEVICE_MEMORY, "Failed to add the secret key. Token already has the maximum number of secret keys."},
        {static_cast<CK_RV>(-2), "Failed to add the secret key. Token does not support the specified key length."},
        {CKR_FUNCTION_FAILED, "Failed to add the secret key. The requested function could not be performed."},
    };
    for (const Refusal& refusal : refusals) {
      // One scripted result per pass, taken by the single create of that pass's add; the
      // successful add after the loop shows none is left over.
      m_proxy->Script("C_CreateObject", {{refusal.rv}});
      AddKey(script, d, "Key", "05", 0);
      EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), refusal.text);
      // Every refused add leaves the list empty, so Edit, Delete and Delete All stay off.
      EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, false, false, false}));
    }
    // Closing the form adds nothing.
    script.On(kProperties, kit::CloseBox);
    kit::Press(d, "ID_BTN_ADD");
    // The expected text ends with a space, as the manager writes it.
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "No secret key has been added because the operation was cancelled. ");
    AddKey(script, d, "Narrow", "06", 2);
    // Only "Narrow" is listed: none of the refused or cancelled adds left a key behind.
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"Narrow|AES 128|True|06"}));
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Secret key has been added successfully.");
    // "Delete All" of a single key speaks of that one key.
    std::string warning;
    script.On(kBox, [&](wxDialog& box) {
      warning = Warning(box);
      Box(box).ClickOk();
    });
    const size_t lines = m_lines.size();
    kit::Press(d, "ID_BTN_DELETE_ALL");
    // One key in the list gives the singular wording, "this secret key".
    EXPECT_EQ(warning, "Such action can make the application that created this secret key to stop working. "
                       "Do you still want to continue?");
    // Delete All writes no "Refreshing" line, unlike the single delete in the next test.
    EXPECT_EQ(LinesSince(lines), (std::vector<std::string>{"", "Preparing to delete secret key . . .",
                                                           "Deleting the secret key . . .",
                                                           "Secret key has been deleted successfully."}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(Count(CKO_SECRET_KEY), 0u);
}

TEST_F(SecretKeyManagerFlow, EditSendsLabelIdAndUsage) {
  Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    AddKey(script, d, "Before", "0A 0B", 2);
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_EDIT"));  // no row selected
    SelectRow(d, 0);
    // Closing the form cancels the edit without a module call.
    script.On(kProperties, kit::CloseBox);
    kit::Press(d, "ID_BTN_EDIT");
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Secret key has not been edited because the operation was cancelled. ");
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_EDIT"));  // the row stays selected
    m_proxy->ClearCalls();
    script.On(kProperties, [](wxDialog& form) {
      EXPECT_EQ(kit::Text(form, "ID_TXT_KEY_LABEL"), "Before");
      // The value field is expected to equal createXXByteString(16), not a value read back from
      // the key.
      EXPECT_EQ(kit::Text(form, "ID_TXT_KEY_VAL"), tolmar::skform::createXXByteString(16));
      kit::Type(form, "ID_TXT_KEY_LABEL", "After");
      kit::Type(form, "ID_TEXTCTRL_KEYID", "FF EE DD");
      kit::Tick(form, "ID_CHK_ENCRYPT", false);
      kit::Press(form, "ID_BTN_DEFAULT");  // labelled "Edit"
    });
    kit::Press(d, "ID_BTN_EDIT");
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Secret key has been edited successfully.");
    // A single set call with nine entries, where a create sends fourteen; the id typed as "FF EE
    // DD" goes out without spaces as FFEEDD.
    const std::vector<fakep11::Call> set = CallsOf("C_SetAttributeValue");
    ASSERT_EQ(set.size(), 1u);
    // Apart from the label and id, only the third flag entry differs from the first test's create,
    // 00 where that sent 01, following the unticked Encrypt box.
    EXPECT_EQ(set[0].attributes,
              (std::vector<std::string>{"0x00000003=4166746572" + std::string(54, '0'), "0x00000102=FFEEDD",
                                        "0x0000010C=01", "0x00000104=00", "0x00000105=01", "0x00000108=01",
                                        "0x0000010A=01", "0x00000106=01", "0x00000107=01"}));
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"After|AES 128|True|FF EE DD"}));
    // The module's refusal is shown and the list stays.
    SelectRow(d, 0);
    // Only the next set call is refused.
    m_proxy->Script("C_SetAttributeValue", {{CKR_ATTRIBUTE_READ_ONLY}});
    // The form is confirmed unchanged, so the refusal alone decides the result.
    script.On(kProperties, [](wxDialog& form) { kit::Press(form, "ID_BTN_DEFAULT"); });
    kit::Press(d, "ID_BTN_EDIT");
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"),
              "Failed to edit the secret key. The attribute cannot be set/modified by the application.");
    // The refused edit leaves the row as it was.
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"After|AES 128|True|FF EE DD"}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  EXPECT_TRUE(script.Unexpected().empty());
}

TEST_F(SecretKeyManagerFlow, DeleteAndDeleteAllLeaveNoKeyToFind) {
  Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    // Three keys with the same label and different ids, all of type DES.
    for (const char* id : {"01", "02", "03"}) AddKey(script, d, "Key", id, 0);
    ASSERT_EQ(Rows(d).size(), 3u);
    SelectRow(d, 1);
    std::string warning;
    script.On(kBox, [&](wxDialog& box) {
      warning = Warning(box);
      Box(box).ClickCancel();  // No
    });
    kit::Press(d, "ID_BTN_DELETE");
    EXPECT_EQ(warning, "Such action can make the application that created this secret key to stop working. "
                       "Do you still want to continue?");
    // No confirmation, no deletion: the text ends with a space and all three rows stay.
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "Secret key has not been deleted because the operation was cancelled. ");
    EXPECT_EQ(Rows(d).size(), 3u);
    const size_t lines = m_lines.size();
    script.On(kBox, [](wxDialog& box) { Box(box).ClickOk(); });
    kit::Press(d, "ID_BTN_DELETE");
    // A confirmed single delete refreshes the list, so it writes a "Refreshing" line that Delete
    // All does not.
    EXPECT_EQ(LinesSince(lines), (std::vector<std::string>{"", "Preparing to delete secret key . . .",
                                                           "Deleting the secret key . . .",
                                                           "Refreshing secret key list . . .",
                                                           "Secret key has been deleted successfully."}));
    EXPECT_EQ(Rows(d).size(), 2u);
    script.On(kBox, [&](wxDialog& box) {
      warning = Warning(box);
      Box(box).ClickOk();
    });
    kit::Press(d, "ID_BTN_DELETE_ALL");
    // Two keys left gives the plural wording, "these secret keys".
    EXPECT_EQ(warning, "Such action can make the application that created these secret keys to stop working. "
                       "Do you still want to continue?");
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "All secret keys have been deleted successfully.");
    EXPECT_TRUE(Rows(d).empty());
    // Back to the empty state: list and Add only.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, false, false, false}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(Count(CKO_SECRET_KEY), 0u);
}

TEST_F(SecretKeyManagerFlow, ShortReadWhenTheValueLengthIsRefused) {
  Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    // The first opening only puts one AES 256 key on the token and closes.
    AddKey(script, d, "Wide", "04", 4);
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  // The module refuses the value length once: that key and every later one
  // are read without it and taken for 16 bytes long.
  m_proxy->Script("C_GetAttributeValue", {{CKR_KEY_UNEXTRACTABLE}});
  // A new handler for the second opening, which loads the list through the refused read.
  script.On(kKeyManager, [&](wxDialog& d) {
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"Wide|AES 128|True|04"}));
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "There is only 1 secret key found in the token.");
    kit::CloseBox(d);
  });
  // Calls are cleared so that only the second opening's reads are counted.
  m_proxy->ClearCalls();
  OpenManager(tolmar::managers::kSecretKeyManager);
  const std::vector<fakep11::Call> reads = CallsOf("C_GetAttributeValue");
  // The refused read is the only one with 12 entries; the two reads after it carry one entry
  // fewer.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].attributes.size(), 12u);
  EXPECT_EQ(reads[1].attributes.size(), 11u);
  EXPECT_EQ(reads[2].attributes.size(), 11u);
  EXPECT_TRUE(script.Unexpected().empty());
}

TEST_F(SecretKeyManagerFlow, AutomaticLogOutEndsTheManager) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    // The PIN is no longer verified when "Add" asks.
    m_proxy->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 0}});
    // No properties handler is registered, so the form must not open; Unexpected would catch it if
    // it did.
    kit::Press(d, "ID_BTN_ADD");
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  EXPECT_TRUE(script.Unexpected().empty());
  // The manager ends by itself and the main status reports both the closing and the log-out.
  EXPECT_EQ(status.Last(), "Secret Key Manager has been closed. Token has been automatically logged out.");
  EXPECT_FALSE(frame.Record(0).bIsLoggedIn);
  EXPECT_EQ(frame.Record(0).hSession, 0u);
}

// The card gone when the key is written: the log-in is over with it.
TEST_F(SecretKeyManagerFlow, CardGoneAtTheWriteEndsTheManager) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kKeyManager, [&](wxDialog& d) {
    // Only the next create fails, with the removal code.
    m_proxy->Script("C_CreateObject", {{CKR_DEVICE_REMOVED}});
    AddKey(script, d, "Key", "05", 2);
    // Not modal means the manager has already ended; the close below runs only if that expectation
    // failed, so OpenManager still returns.
    EXPECT_FALSE(d.IsModal());
    if (d.IsModal()) kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kSecretKeyManager);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(status.Last(), "Secret Key Manager has been closed. Token has been automatically logged out.");
  EXPECT_FALSE(frame.Record(0).bIsLoggedIn);
  EXPECT_EQ(frame.Record(0).hSession, 0u);
  // One create only: the removal is not followed by a retry.
  EXPECT_EQ(CallsOf("C_CreateObject").size(), 1u);
}

// ---------------------------------------------------------------------------
// Data objects

class DataObjectManagerFlow : public ObjectManagerFlow {
 protected:
  // A data object made through the token module in the logged-in session.
  CK_RV CreateData(const std::string& label, const std::string& application, const std::string& objectId,
                   bool isPrivate, bool token = true) {
    // The template points into these locals, so it is valid only until this function returns.
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
    CK_BBOOL priv = isPrivate ? CK_TRUE : CK_FALSE;
    // The value is built from the label, so every object carries a different value.
    std::string value = "value of " + label;
    std::vector<CK_ATTRIBUTE> attributes = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                            {CKA_TOKEN, &onToken, 1},
                                            {CKA_PRIVATE, &priv, 1},
                                            {CKA_VALUE, value.data(), value.size()},
                                            {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    // Application and object id are sent only when given; a missing one lists as "<NONE>", as the
    // rows of the next test show.
    if (!application.empty())
      attributes.push_back({CKA_APPLICATION, const_cast<char*>(application.data()), application.size()});
    if (!objectId.empty()) attributes.push_back({CKA_OBJECT_ID, const_cast<char*>(objectId.data()), objectId.size()});
    CK_OBJECT_HANDLE handle = 0;
    // The poll is paused around the create in the same way as around the search in Count.
    Frame()->PausePoll();
    // The new handle is not kept; callers check the return code only.
    const CK_RV rv = Cryptoki().CreateCryptoObject(Session(), attributes.data(), attributes.size(), &handle);
    Frame()->ResumePoll();
    return rv;
  }
  // The data object manager has no Add or Edit, so only these three controls are compared.
  static const std::vector<const char*>& Buttons() {
    static const std::vector<const char*> names = {"ID_LST_ITEMS", "ID_BTN_DELETE", "ID_BTN_DELETE_ALL"};
    return names;
  }
};

TEST_F(DataObjectManagerFlow, ListedWithTheirColumnsThenDeleted) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  ASSERT_EQ(CreateData("Notes", "Editor", "", false), CKR_OK);
  ASSERT_EQ(CreateData("Secret notes", "", "", true), CKR_OK);
  ASSERT_EQ(CreateData("Third", "Mailer", "", false), CKR_OK);
  kit::DialogScript script;
  script.On(kDataManager, [&](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Data Object Manager");
    EXPECT_EQ(d.GetId(), 0x7777);
    std::vector<std::string> rows = Rows(d);
    std::sort(rows.begin(), rows.end());
    // Columns read application, label, object id and Public or Private; "Secret notes" was created
    // without an application and as private, so its row starts with "<NONE>" and ends with
    // "Private".
    EXPECT_EQ(rows, (std::vector<std::string>{"<NONE>|Secret notes|<NONE>|Private", "Editor|Notes|<NONE>|Public",
                                              "Mailer|Third|<NONE>|Public"}));
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"), "There are 3 data objects found in the token.");
    // With no row selected Delete is off, while Delete All is on as soon as objects exist.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(status.Last(), "Data Object Manager is currently active . . .");
    SelectRow(d, RowOf(d, "Editor|"));
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, true, true}));
    kit::Pump(300);
    EXPECT_NE(kit::SavePng(d, "data-object-manager"), "");

    script.On(kBox, [](wxDialog& box) { Box(box).ClickCancel(); });
    kit::Press(d, "ID_BTN_DELETE");
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"),
              "The data object has not been deleted because the operation was cancelled. ");
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_DELETE"));  // the row is still selected
    const size_t lines = m_lines.size();
    script.On(kBox, [](wxDialog& box) { Box(box).ClickOk(); });
    kit::Press(d, "ID_BTN_DELETE");
    // A confirmed single delete refreshes the list, as with secret keys.
    EXPECT_EQ(LinesSince(lines),
              (std::vector<std::string>{"", "Preparing to delete the data object . . .",
                                        "Deleting the data object . . .", "Refreshing data object list . . .",
                                        "The data object has been deleted successfully."}));
    EXPECT_EQ(RowOf(d, "Editor|"), -1);
    EXPECT_EQ(Rows(d).size(), 2u);
    std::string warning;
    script.On(kBox, [&](wxDialog& box) {
      warning = Warning(box);
      Box(box).ClickOk();
    });
    kit::Press(d, "ID_BTN_DELETE_ALL");
    // Two objects left gives the plural wording.
    EXPECT_EQ(warning, "Such action can make the application that created these data objects to stop working. "
                       "Do you still want to continue?");
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"), "All data objects have been deleted successfully.");
    EXPECT_TRUE(Rows(d).empty());
    // No object left: only the list stays on.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, false, false}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kDataObjectManager);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(status.Last(), "Data Object Manager has been closed.");
  EXPECT_TRUE(frame.IsEnabled());
  EXPECT_EQ(Count(CKO_DATA), 0u);
}

TEST_F(DataObjectManagerFlow, FailureInTheMiddleOfDeleteAll) {
  Open(kit::CardState::Token64ChangedPin);
  for (const char* label : {"One", "Two", "Three"}) ASSERT_EQ(CreateData(label, "Editor", "", false), CKR_OK);
  kit::DialogScript script;
  script.On(kDataManager, [&](wxDialog& d) {
    // Two scripted results: the first destroy succeeds and the second fails with a device error.
    m_proxy->Script("C_DestroyObject", {{CKR_OK}, {CKR_DEVICE_ERROR}});
    script.On(kBox, [](wxDialog& box) { Box(box).ClickOk(); });
    kit::Press(d, "ID_BTN_DELETE_ALL");
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"),
              "Failed to delete all data objects. Some problem has occurred with the token and/or slot.");
    // The object destroyed first is still listed; the third was not tried.
    EXPECT_EQ(Rows(d).size(), 3u);
    EXPECT_EQ(CallsOf("C_DestroyObject").size(), 2u);
    // Rows remain after the failure, so Delete All stays on while Delete needs a selection.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{true, false, true}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kDataObjectManager);
  EXPECT_TRUE(script.Unexpected().empty());
}

TEST_F(DataObjectManagerFlow, EmptyTokenAndARefusedAttribute) {
  Open(kit::CardState::Token64ChangedPin);
  kit::DialogScript script;
  script.On(kDataManager, [&](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"), "There is no data object found in the token.");
    // On an empty token even the list is off.
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{false, false, false}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kDataObjectManager);
  ASSERT_EQ(CreateData("Notes", "Editor", "", false), CKR_OK);
  // The next attribute read is refused when the second opening loads the list.
  m_proxy->Script("C_GetAttributeValue", {{CKR_ATTRIBUTE_TYPE_INVALID}});
  script.On(kDataManager, [&](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"),
              "Failed to load data objects. An invalid attribute type was specified in a template.");
    EXPECT_TRUE(Rows(d).empty());
    EXPECT_EQ(Enabled(d, Buttons()), (std::vector<bool>{false, false, false}));
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kDataObjectManager);
  EXPECT_TRUE(script.Unexpected().empty());
}

TEST_F(DataObjectManagerFlow, NotOpenedOnceThePinIsNoLongerVerified) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  // The PIN status is scripted before opening, so the check made on opening already fails.
  m_proxy->Script("C_VEXA_PINVerificationStatus", {{CKR_OK, 0}});
  kit::DialogScript script;  // no window may open
  OpenManager(tolmar::managers::kDataObjectManager);
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(status.Last(), "Failed to open Data Object Manager. Token has been automatically logged out.");
  EXPECT_FALSE(frame.Record(0).bIsLoggedIn);
  EXPECT_EQ(frame.Record(0).hSession, 0u);
  // The manager never searched, so no find call was recorded.
  EXPECT_TRUE(CallsOf("C_FindObjectsInit").empty());
}

TEST_F(DataObjectManagerFlow, OverlongLabelIsLeftOut) {
  Open(kit::CardState::Token64ChangedPin);
  // No card record holds a label that long; a session object of the
  // manager's own session does, and the search for data objects finds it.
  ASSERT_EQ(CreateData(std::string(300, 'L'), "Editor", "1.2.3", false, false), CKR_OK);
  kit::DialogScript script;
  script.On(kDataManager, [&](wxDialog& d) {
    // The overlong label leaves its cell empty while the application, the object id and the access
    // column are still shown.
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"Editor||1.2.3|Public"}));
    EXPECT_EQ(kit::Text(d, "ID_LBL_STATUS"), "There is only 1 data object found in the token.");
    kit::CloseBox(d);
  });
  OpenManager(tolmar::managers::kDataObjectManager);
  EXPECT_TRUE(script.Unexpected().empty());
}

}  // namespace
