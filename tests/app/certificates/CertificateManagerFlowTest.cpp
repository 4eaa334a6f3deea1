// The certificate manager opened from the main window's Actions menu on the
// real token module (through the proxy, which records what it forwards and
// from which thread) with prepared virtual cards in the rig: the tree, View
// with both pages of the details, Export, an automatic log-out, import of
// each file kind and deletion through their hidden buttons, and the card
// pulled with the details open over the manager.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "CardStates.h"
#include "CertificateFixture.h"
#include "CertificateImport.h"
#include "CertificateManagerDlg.h"
#include "DialogScript.h"
#include "ExternalProgram.h"
#include "FakeModules.h"
#include "GuiApp.h"
#include "Keys.h"
#include "MainWindowView.h"
#include "MessageBoxDlg.h"
#include "RigWorld.h"
#include "Snapshot.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"

namespace {

// Window names that the DialogScript handlers are keyed on; the viewer test also checks that the
// details dialog's parent carries the manager's name.
const char kManager[] = "TOLMAR_CERTIFICATE_MANAGER_DLG";
const char kViewer[] = "TOLMAR_CERTIFICATE_DETAILS_DLG";

// wx assertions (the controls' main-thread checks among them) fail the test.
std::vector<std::string> gAsserts;
// Installed as wx's assert handler for each test, so a failed wx check is collected as "file:line:
// condition message" and does not stop the run; the function-name argument is dropped, and
// TearDown fails the test if anything was collected.
void RecordAssert(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
  gAsserts.push_back(file.ToStdString() + ":" + std::to_string(line) + ": " + cond.ToStdString() + " " +
                     msg.ToStdString());
}

// Flattens the tree two levels below the hidden root: each top-level item's text, then each of its
// children indented by two spaces. A certificate with both keys gives three lines: its own text, "
// Public Key" and "  Private Key"; deeper levels are not visited.
std::vector<std::string> TreeLines(wxTreeCtrl& tree) {
  std::vector<std::string> lines;
  const wxTreeItemId root = tree.GetRootItem();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree.GetFirstChild(root, cookie); item.IsOk(); item = tree.GetNextChild(root, cookie)) {
    lines.push_back(tree.GetItemText(item).ToStdString());
    wxTreeItemIdValue inner;
    for (wxTreeItemId child = tree.GetFirstChild(item, inner); child.IsOk(); child = tree.GetNextChild(item, inner))
      lines.push_back("  " + tree.GetItemText(child).ToStdString());
  }
  return lines;
}

// Walks the same two levels as TreeLines and asks IsSelected of each item, so an item that is only
// the tree's current item does not count as a selection.
bool AnyItemSelected(wxTreeCtrl& tree) {
  const wxTreeItemId root = tree.GetRootItem();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree.GetFirstChild(root, cookie); item.IsOk(); item = tree.GetNextChild(root, cookie)) {
    if (tree.IsSelected(item)) return true;
    wxTreeItemIdValue inner;
    for (wxTreeItemId child = tree.GetFirstChild(item, inner); child.IsOk(); child = tree.GetNextChild(item, inner))
      if (tree.IsSelected(child)) return true;
  }
  return false;
}

// Copies the characters of the string as raw bytes, without a terminating zero.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What `openssl x509 -serial` prints for a DER file, as the details show it.
std::string OpensslSerial(const std::string& derFile) {
  // The program is looked up on PATH and run with an argument list, so the file path is passed as
  // one argument.
  const std::string openssl = tolmar::program::FindOnSearchPath("openssl", std::getenv("PATH"));
  const tolmar::program::RunResult run =
      tolmar::program::Run(openssl, {"x509", "-inform", "DER", "-noout", "-serial", "-in", derFile});
  // An empty result stands for any failure or silent run; the caller treats an empty serial as a
  // test failure.
  if (!run.Succeeded() || run.lines.empty()) return "";
  // Keeps the text after the first '=', so a line "serial=0A1B2C" leaves "0A1B2C"; a line without
  // '=' is kept whole, because npos + 1 wraps to 0.
  const std::string hex = run.lines[0].substr(run.lines[0].find('=') + 1);
  std::string colons;
  // Groups the hex digits in pairs joined by colons: "0A1B2C" becomes "0A:1B:2C"; an odd digit
  // count leaves a single digit in the last group.
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  return colons;
}

// The names in a folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  // directory_iterator skips "." and ".." and gives no fixed order, so the names are sorted to
  // allow before-and-after lists to be compared with ==.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test starts the application on a prepared virtual card and drives the certificate manager
// through a DialogScript. Status lines and the proxy's call log are recorded so that TearDown and
// the tests can check which thread produced them.
class CertificateManagerFlow : public kit::RigWorld {
 protected:
  // The base rig is set up first. Then the assert collector is emptied and installed, the proxy's
  // call log is reset and the proxy is pointed at the real token module before any test starts the
  // application on it.
  void SetUp() override {
    kit::RigWorld::SetUp();
    gAsserts.clear();
    // The previous handler is kept so that TearDown can put it back.
    m_previousAssert = wxSetAssertHandler(RecordAssert);
    m_proxy->Reset();
    // If the proxy cannot be pointed at the module, SetUp stops here and the test body does not
    // run.
    ASSERT_TRUE(m_proxy->SetProxy(kit::FakeModule::RealTokenModule()));
    // Every manager status line goes to m_lines. A line that arrives on a thread other than the
    // one that built the fixture is also kept in m_offMainLines, which must stay empty.
    ManagerDlg::SetStatusLineListener([this](const wxString& text) {
      m_lines.push_back(text.ToStdString());
      if (!pthread_equal(pthread_self(), m_mainThread)) m_offMainLines.push_back(text.ToStdString());
    });
  }
  // The listener is removed before the rig is torn down, so no later status line reaches a lambda
  // whose fixture is going away. The proxy is detached and the assert handler restored before the
  // collected problems are checked.
  void TearDown() override {
    ManagerDlg::SetStatusLineListener(nullptr);
    kit::RigWorld::TearDown();
    m_proxy->SetProxy("");
    wxSetAssertHandler(m_previousAssert);
    // gtest evaluates the streamed message only when the expectation fails, so front() is read
    // only when the vector has an element.
    EXPECT_TRUE(gAsserts.empty()) << gAsserts.front();
    // Workers post their texts; the main thread alone shows them.
    EXPECT_TRUE(m_offMainLines.empty()) << m_offMainLines.front();
  }

  // The token in rig slot 0, the application started on the proxy, the
  // User logged in as the log-in command leaves the record.
  TolmarFrame& Open(kit::CardState state) {
    // The card goes into rig slot 0 before the application starts, so the first slot-list update
    // already shows it.
    Insert(0, state);
    TolmarFrame& frame = StartApp(kit::FakeModule::ProxyFolder());
    EXPECT_TRUE(status.WaitFor("Slot list has been updated."));
    kit::SelectSlot(frame, 0);
    // Logs in with the User PIN of the prepared card state and records the session in the frame's
    // record for slot 0.
    LogInRecord(0, kit::Card(state).userPin);
    frame.EnableAllControls(true, frame.Record(0));
    return frame;
  }
  // The Actions menu's Certificate Manager, as a click on it.
  void ChooseCertificateManager(TolmarFrame& frame) {
    // ASSERT_TRUE leaves only this helper; the calling test goes on, and its later expectations
    // fail instead.
    ASSERT_TRUE(frame.MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
    wxCommandEvent click(wxEVT_MENU, TolmarFrame::ID_MNU_CERTIFICATE_MANAGER);
    // The menu event is handled synchronously, and the manager runs modally inside the handler.
    // The script's callbacks have therefore all run when this returns, which the checks that
    // follow each call depend on.
    frame.ProcessWindowEvent(click);
  }
  // A reference dynamic_cast throws std::bad_cast if the scripted dialog is of some other class.
  static CertificateManagerDlg& Manager(wxDialog& d) { return dynamic_cast<CertificateManagerDlg&>(d); }
  // Runs the event loop until the manager's worker has handed back.
  static void AwaitWorker(CertificateManagerDlg& manager) {
    // Waits until the manager reports it is no longer busy, or the limit passes; the short pump
    // afterwards lets the texts the worker posted at its end reach the main thread and the
    // listener.
    EXPECT_TRUE(kit::PumpUntil([&] { return !manager.IsBusy(); }, 60000));
    kit::Pump(50);
  }
  // Objects of a class the token module finds in the session.
  CK_ULONG Count(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
    // A one-attribute template that matches every object of the given class.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    CK_ULONG found = 0;
    // Only the count is wanted, so no handle buffer is passed; the call must return CKR_OK, which
    // is 0.
    EXPECT_EQ(kit::App().GetCryptoki()->FindObjects(session, templ, 1, nullptr, 20, &found), 0u);
    return found;
  }
  // Objects of any class with this CKA_ID.
  CK_ULONG CountWithId(CK_SESSION_HANDLE session, std::vector<unsigned char> id) {
    // The id is taken by value, so the template points into a copy that lives until the search
    // returns.
    CK_ATTRIBUTE templ[] = {{CKA_ID, id.data(), id.size()}};
    CK_ULONG found = 0;
    EXPECT_EQ(kit::App().GetCryptoki()->FindObjects(session, templ, 1, nullptr, 20, &found), 0u);
    return found;
  }
  // A folder whose name a shell would act on; files in it reach the
  // module and OpenSSL as they are, and nothing else runs.
  std::string ShellFolder() {
    // Quotes, a semicolon, $( ), backticks and & in the name mean that any shell that reads the
    // path would run a touch and leave a PWNED marker. mkdir's result is ignored because the same
    // folder is made again on each call.
    const std::string folder = m_folder + "/a \"b\" 'c'; touch PWNED1; $(touch PWNED2) `touch PWNED3` & d";
    mkdir(folder.c_str(), 0700);
    return folder;
  }
  void ExpectNothingElseRan() {
    // Looks for each marker in the working directory, the test folder and the shell-named folder,
    // the places where a touch run by a shell could leave it.
    for (const char* marker : {"PWNED1", "PWNED2", "PWNED3"}) {
      EXPECT_FALSE(testsupport::Exists(marker)) << marker;
      EXPECT_FALSE(testsupport::Exists(m_folder + "/" + marker)) << marker;
      EXPECT_FALSE(testsupport::Exists(ShellFolder() + "/" + marker)) << marker;
    }
  }
  // Entries the proxy forwarded from a thread other than the main one.
  std::vector<std::string> OffMainThread() {
    // The proxy records a numeric thread id per forwarded call, so the main pthread_t is cast to
    // the same type for the comparison.
    std::vector<std::string> entries;
    for (const fakep11::Call& call : m_proxy->Calls())
      if (call.thread != static_cast<unsigned long>(m_mainThread)) entries.push_back(call.entry);
    return entries;
  }
  // With no folder given, the file goes into the test's own folder; the full path is returned for
  // the file-dialog script.
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes, std::string folder = "") {
    const std::string path = (folder.empty() ? m_folder : folder) + "/" + name;
    testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  // Member initialisers run when the fixture is built, before SetUp, so the proxy exists and the
  // main thread is known by the time SetUp installs the listener.
  kit::FakeModule m_proxy = kit::FakeModule::Proxy();
  // gtest builds the fixture on the thread that runs the test body, and this id is what the
  // off-main-thread checks compare against.
  pthread_t m_mainThread = pthread_self();
  std::vector<std::string> m_lines;
  std::vector<std::string> m_offMainLines;
  wxAssertHandler_t m_previousAssert = nullptr;
};

// A 1024-bit RSA certificate with the given CN and serial, issued by a fixed test CA name; the
// manager lists it as "<cn> [Quenta Test CA]".
std::vector<unsigned char> RsaCertificate(const std::string& cn, std::vector<unsigned char> serial) {
  testsupport::CertificateSpec spec;
  spec.subject = {{"CN", cn}};
  spec.issuer = {{"CN", "Quenta Test CA"}};
  spec.serial = std::move(serial);
  spec.rsaBits = 1024;
  return testsupport::MakeCertificate(spec);
}

TEST_F(CertificateManagerFlow, CertificateWithItsKeysThenView) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  const std::string fixture = kit::CertificateFile();
  const std::vector<unsigned char> der = Bytes(testsupport::ReadFile(fixture));
  const std::string subject = kit::kCertificateSubject;
  // Status lines from this index on belong to this test's opening of the manager.
  const size_t mark = status.Size();
  // A snapshot of the temporary folder, so that files the details dialog leaves behind show up as
  // a difference at the end.
  const std::vector<std::string> tmpBefore = EntriesOf(std::getenv("TMPDIR"));
  kit::DialogScript script;
  script.On(kManager, [&](wxDialog& d) {
    CertificateManagerDlg& manager = Manager(d);
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Certificate Manager");
    EXPECT_EQ(d.GetId(), 0x6666);
    // The main window is disabled while the modal manager is up.
    EXPECT_FALSE(frame.IsEnabled());
    // The card's PKCS#12 content appears as one certificate, whose issuer equals its subject, with
    // its public and private key as children.
    EXPECT_EQ(TreeLines(*manager.GetTree()),
              (std::vector<std::string>{subject + " [" + subject + "]", "  Public Key", "  Private Key"}));
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "There is only 1 certificate found in the token.");
    EXPECT_EQ(kit::Text(d, "ID_CBX_SLOT_LIST"), "Tavu5 Virtual Reader 00 00 <Card Present>");
    EXPECT_TRUE(manager.IsValidCertificateSelection());
    // With the certificate selected, index 0 gives 0; with a key selected below it, index 0 gives
    // -1 and index 1 gives 0.
    EXPECT_EQ(manager.GetCertificateIndex(0), 0);
    for (const char* shown : {"ID_BTN_NON_WIN_VIEW", "ID_BTN_NON_WIN_EXPORT"}) {
      EXPECT_TRUE(kit::IsShown(d, shown)) << shown;
      EXPECT_TRUE(kit::IsEnabled(d, shown)) << shown;
    }
    for (const char* hidden : {"ID_BTN_NON_WIN_IMPORT", "ID_BTN_NON_WIN_DELETE", "ID_BTN_NON_WIN_DELETE_ALL",
                               "ID_BTN_VIEW", "ID_BTN_EXPORT", "ID_BTN_IMPORT", "ID_BTN_", "ID_BTN_DELETE_ALL",
                               "ID_BTN_SET_AS_DEFAULT"})
      EXPECT_FALSE(kit::IsShown(d, hidden)) << hidden;
    // "Loading Certificate Manager . . ." appears twice before the manager reports itself active.
    EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Loading Certificate Manager . . .",
                                                            "Loading Certificate Manager . . .",
                                                            "Certificate Manager is currently active . . ."}));
    EXPECT_FALSE(kit::SavePng(d, "certificate-manager").empty());
    // Centred over the main window at the size it is shown with.
    const wxRect shownAt = d.GetScreenRect();
    const wxRect parentAt = frame.GetScreenRect();
    // Horizontal centres are compared within one pixel, since the integer halving of odd widths
    // can differ by one.
    EXPECT_LE(std::abs(shownAt.GetX() + shownAt.GetWidth() / 2 - (parentAt.GetX() + parentAt.GetWidth() / 2)), 1)
        << shownAt.GetX() << " " << shownAt.GetWidth() << " in " << parentAt.GetX() << " " << parentAt.GetWidth();
    // Centring again must not move the dialog, which shows it was centred at the size it is shown
    // with.
    d.Centre();
    EXPECT_EQ(d.GetScreenRect(), shownAt);

    // A key below the certificate: View and Export go off.
    wxTreeCtrl& tree = *manager.GetTree();
    wxTreeItemIdValue cookie;
    const wxTreeItemId certificate = tree.GetFirstChild(tree.GetRootItem(), cookie);
    // The last child of the certificate is the private key, the third tree line.
    tree.SelectItem(tree.GetLastChild(certificate));
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_NON_WIN_VIEW"));
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_NON_WIN_EXPORT"));
    EXPECT_EQ(manager.GetCertificateIndex(0), -1);
    EXPECT_EQ(manager.GetCertificateIndex(1), 0);
    tree.SelectItem(certificate);
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_NON_WIN_VIEW"));

    // Emptied so the list holds only the View press's lines, the first of which is an empty
    // status.
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_VIEW");
    // The viewer is modal inside the button handler, so by the time Press returns its script has
    // closed it and the closing line has been posted.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Loading certificate details . . .",
                                                 "Certificate Details window has been closed."}));
    kit::CloseBox(d);
  });
  script.On(kViewer, [&](wxDialog& d) {
    // The details dialog is parented to the manager, not to the main window.
    EXPECT_EQ(d.GetParent()->GetName(), kManager);
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_CN"), subject);
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_O"), "Quenta Tests");
    // A subject field the certificate lacks is shown with this placeholder text.
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_OU"), "<Not part of the Certificate>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUER_CN"), subject);
    const std::string serial = OpensslSerial(fixture);
    EXPECT_FALSE(serial.empty());
    // The serial is expected in the same colon-separated hex form that OpensslSerial builds from
    // the fixture file.
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_SN"), serial);
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUED_ON"), testsupport::NotBefore(der));
    EXPECT_EQ(kit::Text(d, "ID_LBL_EXPIRES_ON"), testsupport::NotAfter(der));
    EXPECT_EQ(kit::Text(d, "ID_LBL_FINGERPRINTS"), testsupport::Sha1Fingerprint(der));
    EXPECT_FALSE(kit::SavePng(d, "certificate-manager-details-general").empty());
    // Page 1 of the notebook holds the certificate as text, which must mention the subject.
    dynamic_cast<wxNotebook&>(kit::Find(d, "ID_NB_CERTIFICATE_DETAILS")).SetSelection(1);
    EXPECT_TRUE(kit::Text(d, "ID_TXT_DETAILS").Contains(subject));
    EXPECT_FALSE(kit::SavePng(d, "certificate-manager-details-text").empty());
    kit::Press(d, "ID_BUTTON1");
  });
  ChooseCertificateManager(frame);
  // Exactly these two dialogs appeared, manager first and then viewer.
  EXPECT_EQ(script.Names(), (std::vector<std::string>{kManager, kViewer}));
  EXPECT_TRUE(script.Unexpected().empty());
  EXPECT_EQ(status.Last(), "Certificate Manager has been closed.");
  EXPECT_TRUE(frame.IsEnabled());
  EXPECT_TRUE(frame.MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  // The details dialog's working copy is gone, and nothing else was left.
  EXPECT_EQ(EntriesOf(std::getenv("TMPDIR")), tmpBefore);
  // Opening, listing and viewing made no module call from a worker thread.
  EXPECT_TRUE(OffMainThread().empty());
}

// Real keys: Escape closes the details, then the manager, whose View button
// (with the keyboard focus gone with it) was disabled while it worked.
TEST_F(CertificateManagerFlow, EscapeClosesTheDetailsThenTheManager) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  kit::DialogScript script;
  script.On(kManager, [&](wxDialog& d) {
    // Gives the dialog keyboard focus so the simulated key goes to it.
    EXPECT_TRUE(kit::ActivateForKeys(d));
    kit::Press(d, "ID_BTN_NON_WIN_VIEW");
    EXPECT_EQ(m_lines.back(), "Certificate Details window has been closed.");
    EXPECT_TRUE(kit::ActivateForKeys(d));
    // A real key event through wxUIActionSimulator, not a synthetic button press.
    wxUIActionSimulator().Char(WXK_ESCAPE);
    // Ends the dialog if Escape did not, so that a missed key fails the checks but does not block
    // the modal loop.
    kit::EndIfStillUp(d);
  });
  script.On(kViewer, [&](wxDialog& d) {
    EXPECT_TRUE(kit::ActivateForKeys(d));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    kit::EndIfStillUp(d);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{kManager, kViewer}));
  EXPECT_TRUE(script.Unexpected().empty());
  // Closed by the user (5101), not ended by the test.
  EXPECT_EQ(status.Last(), "Certificate Manager has been closed.");
}

TEST_F(CertificateManagerFlow, ExportWritesTheTokensDer) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  // The file name itself holds a semicolon and $( ) inside the shell-named folder, so the written
  // path must be used verbatim.
  const std::string target = ShellFolder() + "/exported;$(id).cer";
  kit::DialogScript script;
  // File choices are used in order: the first press gets an empty choice, which is handled as a
  // cancel, and the second press gets the target.
  script.ChooseFile("").ChooseFile(target);
  script.On(kManager, [&](wxDialog& d) {
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_EXPORT");  // cancelled
    // The trailing space is part of the manager's message.
    EXPECT_EQ(m_lines.back(), "Certificate has not been exported because the operation was cancelled. ");
    EXPECT_FALSE(testsupport::Exists(target));
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_EXPORT");
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Preparing to export the certificate . . .",
                                                 "Exporting the certificate . . .",
                                                 "Certificate has been exported successfully."}));
    EXPECT_TRUE(d.IsEnabled());
    kit::CloseBox(d);
  });
  script.On("TOLMAR_MESSAGE_BOX_DLG", [&](wxDialog& d) {
    auto& box = dynamic_cast<MessageBoxDlg&>(d);
    // The label reads "...exported certificate:" followed by the path. Splitting at the first
    // colon separates the two parts; Mid(1) drops the one character after the colon, and removing
    // newlines undoes the wrapping of a long path.
    EXPECT_EQ(box.GetMessageLabel()->GetLabel().BeforeFirst(':'),
              "Certificate has been exported successfully.\nComplete path to exported certificate");
    wxString shown = box.GetMessageLabel()->GetLabel().AfterFirst(':').Mid(1);
    shown.Replace("\n", "");
    EXPECT_EQ(shown, target);
    box.ClickOk();
  });
  ChooseCertificateManager(frame);
  // Every queued file choice and dialog handler was used.
  EXPECT_EQ(script.Pending(), 0u);
  // The exported file must be byte-for-byte the certificate file the card was prepared from.
  EXPECT_EQ(testsupport::ReadFile(target), testsupport::ReadFile(kit::CertificateFile()));
  ExpectNothingElseRan();
}

using testsupport::FileSizeLimit;

TEST_F(CertificateManagerFlow, FailedExportKeepsTheOldFileAndSaysWhy) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  const std::string folder = m_folder + "/export";
  mkdir(folder.c_str(), 0700);
  const std::string target = folder + "/exported.cer";
  testsupport::WriteFile(target, "exported before");
  // The certificate is larger than 256 bytes, so a 256-byte file-size limit stops the export's
  // write before it is complete.
  ASSERT_GT(testsupport::ReadFile(kit::CertificateFile()).size(), 256u);
  kit::DialogScript script;
  script.ChooseFile(target).ChooseFile(target);
  script.On(kManager, [&](wxDialog& d) {
    m_lines.clear();
    {
      // The limit applies only inside this block, so the second export below runs without it.
      FileSizeLimit full(256);
      kit::Press(d, "ID_BTN_NON_WIN_EXPORT");
    }
    // The last line ends with the system's "File too large" text.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Preparing to export the certificate . . .",
                                                 "Exporting the certificate . . .",
                                                 "Failed to export the certificate. File too large"}));
    // The earlier file keeps its content, and no other file is left in the folder by the failed
    // attempt.
    EXPECT_EQ(testsupport::ReadFile(target), "exported before");
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"exported.cer"});
    EXPECT_TRUE(d.IsEnabled());
    EXPECT_TRUE(kit::IsEnabled(d, "ID_BTN_NON_WIN_EXPORT"));
    // With room again the same export replaces it.
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_EXPORT");
    EXPECT_EQ(m_lines.back(), "Certificate has been exported successfully.");
    kit::CloseBox(d);
  });
  // Confirms the success message box shown by the second export.
  script.On("TOLMAR_MESSAGE_BOX_DLG", [](wxDialog& d) { dynamic_cast<MessageBoxDlg&>(d).ClickOk(); });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  // After the manager closes, the file holds the full certificate and is still the only entry.
  EXPECT_EQ(testsupport::ReadFile(target), testsupport::ReadFile(kit::CertificateFile()));
  EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"exported.cer"});
}

TEST_F(CertificateManagerFlow, LoggedOutBehindTheManagersBack) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  STRUCT_TOLMAR_TREE_ITEM& record = frame.Record(0);
  kit::DialogScript script;
  script.On(kManager, [&](wxDialog& d) {
    // Another application logs the token out.
    EXPECT_EQ(kit::App().GetCryptoki()->LogOut(record.hSession), 0u);
    // Instead of opening the details, the manager closes; the script confirms that no viewer
    // appeared.
    kit::Press(d, "ID_BTN_NON_WIN_VIEW");
  });
  const size_t mark = status.Size();
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Names(), (std::vector<std::string>{kManager}));
  EXPECT_EQ(status.Since(mark).back(), "Certificate Manager has been closed. Token has been automatically logged out.");
  // The record is cleared in the main window: not logged in, no session, and the manager's menu
  // item disabled.
  EXPECT_FALSE(record.bIsLoggedIn);
  EXPECT_EQ(record.hSession, 0u);
  EXPECT_FALSE(frame.MainMenuBar()->IsEnabled(TolmarFrame::ID_MNU_CERTIFICATE_MANAGER));
  EXPECT_TRUE(frame.IsEnabled());
}

TEST_F(CertificateManagerFlow, NotOpenedOnceLoggedOut) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  STRUCT_TOLMAR_TREE_ITEM& record = frame.Record(0);
  // The token is logged out before the menu item is chosen.
  EXPECT_EQ(kit::App().GetCryptoki()->LogOut(record.hSession), 0u);
  kit::DialogScript script;
  const size_t mark = status.Size();
  ChooseCertificateManager(frame);
  // No dialog appeared at all; only the loading line and the failure line reach the status bar.
  EXPECT_TRUE(script.Met().empty());
  EXPECT_EQ(status.Since(mark), (std::vector<std::string>{"Loading Certificate Manager . . .",
                                                          "Failed to open Certificate Manager. Token has been "
                                                          "automatically logged out."}));
  EXPECT_EQ(record.hSession, 0u);
}

TEST_F(CertificateManagerFlow, ImportEachKindThroughItsCommand) {
  // This card state starts without any certificate, as the first check in the manager shows.
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  const CK_SESSION_HANDLE session = frame.Record(0).hSession;
  const std::string folder = ShellFolder();
  // Backticks in the file name, which must reach the module and OpenSSL unchanged.
  const std::string p12 = folder + "/certificate;`id`.p12";
  testsupport::WriteFile(p12, testsupport::ReadFile(kit::P12File()));
  // A single certificate with serial 0x0C.
  const std::string cer = Write("signer.cer", RsaCertificate("Signer", {0x0C}), folder);
  // A PKCS#7 bundle of three certificates, with spaces and $( ) in its name.
  const std::string p7b = Write("chain $(id).p7b",
                                testsupport::MakePkcs7({RsaCertificate("First", {1}), RsaCertificate("Second", {2}),
                                                        RsaCertificate("Third", {3})}),
                                folder);
  const std::string subject = kit::kCertificateSubject;
  kit::DialogScript script;
  // Four imports take these files in order: the PKCS#12 file twice (wrong password, then the right
  // one), then the DER certificate, then the bundle.
  script.ChooseFile(p12).ChooseFile(p12).ChooseFile(cer).ChooseFile(p7b);
  // The two password dialogs are answered in order: the first with a wrong password, the second
  // with the right one.
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_HEADER"),
              "P12/PFX Password Required\nPlease enter the password used to protect the certificate.");
    kit::Type(d, "ID_TXT_PIN", "not the password");
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    kit::Type(d, "ID_TXT_PIN", kit::kP12Password);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On(kManager, [&](wxDialog& d) {
    CertificateManagerDlg& manager = Manager(d);
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"), "There is no certificate found in the token.");
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(manager);
    // The failed attempt posts no "Refreshing certificate list" line, since the list is reloaded
    // only after success.
    EXPECT_EQ(m_lines, (std::vector<std::string>{
                           "", "Preparing to import a certificate . . .", "Importing the certificate . . .",
                           "Failed to import the certificate. The specified password is incorrect."}));

    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(manager);
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Preparing to import a certificate . . .",
                                                 "Importing the certificate . . .",
                                                 "Refreshing certificate list . . .",
                                                 "Certificate has been imported successfully."}));
    EXPECT_EQ(TreeLines(*manager.GetTree()),
              (std::vector<std::string>{subject + " [" + subject + "]", "  Public Key", "  Private Key"}));

    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(manager);
    EXPECT_EQ(manager.GetStatus(), "Certificate has been imported successfully.");
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(manager);
    EXPECT_EQ(manager.GetStatus(), "Certificate has been imported successfully.");
    std::vector<std::string> lines = TreeLines(*manager.GetTree());
    // 11 lines: the PKCS#12 certificate with its two keys makes 3, and each of the four imported
    // certificates shows with one child line, 4 × 2 = 8.
    EXPECT_EQ(lines.size(), 11u);
    for (const char* name : {"Signer", "First", "Second", "Third"})
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(name) + " [Quenta Test CA]"), lines.end()) << name;
    // The last item is selected after an import.
    EXPECT_EQ(manager.GetCertificateIndex(0), 4);
    EXPECT_FALSE(kit::SavePng(d, "certificate-manager-imported").empty());
    kit::CloseBox(d);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());
  // One certificate from the PKCS#12 file and four from the other two files.
  EXPECT_EQ(Count(session, CKO_CERTIFICATE), 5u);
  ExpectNothingElseRan();
  // The module calls of the imports ran on the worker, nothing else there.
  std::vector<std::string> worker = OffMainThread();
  // Both PKCS#12 attempts, the failed one and the good one, went through C_VEXA_LoadCert.
  EXPECT_EQ(std::count(worker.begin(), worker.end(), "C_VEXA_LoadCert"), 2);
  // The DER file and the bundle give four certificates, each created with one more object, 4 × 2 =
  // 8 C_CreateObject calls.
  EXPECT_EQ(std::count(worker.begin(), worker.end(), "C_CreateObject"), 8);
  // Each such call is checked one by one, so none may have run on the main thread.
  for (const fakep11::Call& call : m_proxy->Calls()) {
    if (call.entry == "C_VEXA_LoadCert" || call.entry == "C_CreateObject") {
      EXPECT_NE(call.thread, static_cast<unsigned long>(m_mainThread)) << call.entry;
    }
  }
}

// A file larger than anything the card can hold, and a device that never
// ends, are refused before anything is read and before the password is
// asked; the module never sees them.
// A PKCS#12 file whose friendly name has letters outside ASCII, imported
// through the manager beside the ASCII-named one the token already holds:
// each certificate's label is its friendly name in UTF-8, as the window's
// token module reads it and as a fresh PKCS#11 process (p11tool) lists it.
TEST_F(CertificateManagerFlow, ImportedLabelIsTheFriendlyNameInUtf8) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  const std::string name = "Zo\u00EB \u00C4rger \u0141ukasz \u043A\u043B\u044E\u0447";
  const std::string p12 = m_folder + "/letters.p12";
  const std::string openssl = tolmar::program::FindOnSearchPath("openssl", std::getenv("PATH"));
  const std::string key = m_folder + "/letters.key", cert = m_folder + "/letters.pem";
  // A self-signed certificate with an unencrypted key, valid for two days.
  ASSERT_TRUE(tolmar::program::Run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                             "/CN=Letters", "-days", "2", "-keyout", key, "-out", cert})
                  .Succeeded());
  // The friendly name is set with -name, and the file is protected with the password the login
  // dialog will be given.
  ASSERT_TRUE(tolmar::program::Run(openssl, {"pkcs12", "-export", "-inkey", key, "-in", cert, "-name", name,
                                             "-passout", std::string("pass:") + kit::kP12Password, "-out", p12})
                  .Succeeded());
  kit::DialogScript script;
  script.ChooseFile(p12);
  script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
    kit::Type(d, "ID_TXT_PIN", kit::kP12Password);
    kit::Press(d, "ID_BTN_RIGHT");
  });
  script.On(kManager, [&](wxDialog& d) {
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(Manager(d));
    EXPECT_EQ(m_lines.back(), "Certificate has been imported successfully.");
    EXPECT_FALSE(kit::SavePng(d, "certificate-manager-utf8-name").empty());
    kit::CloseBox(d);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  // The lists read back are sorted before comparison, so this list must already be in sorted
  // order.
  const std::vector<std::string> expected = {kit::kCertificateSubject, name};

  // The window's module, on the session of its log-in.
  std::vector<std::string> inWindow;
  // The window's polling is paused while the test calls the module directly on the window's own
  // session, and resumed afterwards.
  frame.PausePoll();
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE byClass[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass}};
  // Room for up to eight certificate handles; two are expected.
  CK_OBJECT_HANDLE found[8];
  CK_ULONG count = 0;
  Tavu5Cryptoki& cryptoki = *kit::App().GetCryptoki();
  EXPECT_EQ(cryptoki.FindObjects(frame.Record(0).hSession, byClass, 1, found, 8, &count), 0u);
  for (CK_ULONG i = 0; i < count; ++i) {
    // Zeroed so that the buffer is defined even for a label shorter than its size.
    char label[256] = {};
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label}};
    EXPECT_EQ(cryptoki.GetAttributeValue(frame.Record(0).hSession, found[i], read, 1), 0u);
    // The string is built from the returned length, so the label needs no terminating zero.
    inWindow.emplace_back(label, read[0].ulValueLen);
  }
  frame.ResumePoll();
  std::sort(inWindow.begin(), inWindow.end());
  EXPECT_EQ(inWindow, expected);

#ifndef __SANITIZE_ADDRESS__
  // A fresh process (a program built without the sanitizer cannot load the
  // sanitizer tree's module).
  const std::string p11tool = tolmar::program::FindOnSearchPath("p11tool", std::getenv("PATH"));
  // A separate process loads the same module and lists the certificates of the token whose serial
  // matches the card's.
  const tolmar::program::RunResult listed =
      tolmar::program::Run(p11tool, {"--provider", kit::FakeModule::RealTokenModule(), "--list-all-certs",
                                     std::string("pkcs11:serial=") + kit::Card(kit::CardState::Token64WithP12).serial});
  ASSERT_TRUE(listed.Succeeded());
  std::vector<std::string> inFreshProcess;
  for (const std::string& line : listed.lines) {
    // "Label: " is seven characters, so the label starts seven characters after the match.
    const size_t at = line.find("Label: ");
    if (at != std::string::npos) inFreshProcess.push_back(line.substr(at + 7));
  }
  std::sort(inFreshProcess.begin(), inFreshProcess.end());
  EXPECT_EQ(inFreshProcess, expected);
#endif
}

TEST_F(CertificateManagerFlow, ImportRefusesFilesNoCardCouldHold) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  const std::string large = m_folder + "/large.p12";
  testsupport::WriteFile(large, testsupport::ReadFile(kit::P12File()));
  // The copy is extended to one byte more than the import limit; truncate fills the added bytes
  // with zeros.
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(tolmar::certificates::kMaxImportFileBytes) + 1), 0);
  // Named as the file dialog's filter wants it.
  const std::string zero = m_folder + "/zero.cer";
  // A link to /dev/zero whose name ends in .cer, so the file dialog's filter accepts it although
  // reading it would never end.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  kit::DialogScript script;
  // The first press is given the oversized file, the second the endless device.
  script.ChooseFile(large).ChooseFile(zero);
  script.On(kManager, [&](wxDialog& d) {
    CertificateManagerDlg& manager = Manager(d);
    for (int i = 0; i < 2; ++i) {
      m_lines.clear();
      kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
      // Not busy right after the press: the file was refused before any worker started.
      EXPECT_FALSE(manager.IsBusy());
      // No "Importing the certificate" line, since nothing was read.
      EXPECT_EQ(m_lines, (std::vector<std::string>{
                             "", "Preparing to import a certificate . . .",
                             "Failed to import the certificate. Certificate file has invalid attributes."}))
          << i;
      EXPECT_TRUE(kit::IsEnabled(d, "ID_TRE_CERTIFICATES"));
    }
    kit::CloseBox(d);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(script.Unexpected().empty());  // no password dialog
  // Only the manager and the two file dialogs appeared, and no password dialog.
  EXPECT_EQ(script.Names(), (std::vector<std::string>{kManager, "wxFileDialog", "wxFileDialog"}));
  // The module never received either file.
  EXPECT_TRUE(kit::CallsOf(m_proxy->Calls(), "C_VEXA_LoadCert").empty());
  EXPECT_TRUE(kit::CallsOf(m_proxy->Calls(), "C_CreateObject").empty());
}

TEST_F(CertificateManagerFlow, DeleteOneThenAll) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  const CK_SESSION_HANDLE session = frame.Record(0).hSession;
  // A certificate to import next to the one from the PKCS#12 file, so the card holds two.
  const std::string cer = Write("signer.cer", RsaCertificate("Signer", {0x0C}));
  kit::DialogScript script;
  script.ChooseFile(cer);
  // Builds a message-box handler: wxID_OK clicks Ok and any other code clicks Cancel, so wxID_NO
  // declines.
  auto answer = [](int code) {
    return [code](wxDialog& d) {
      auto& box = dynamic_cast<MessageBoxDlg&>(d);
      code == wxID_OK ? box.ClickOk() : box.ClickCancel();
    };
  };
  // The three message boxes are taken in order by the three deletion presses: declined, confirmed,
  // and then the Delete All confirmation, whose text is also checked.
  script.On("TOLMAR_MESSAGE_BOX_DLG", answer(wxID_NO))
      .On("TOLMAR_MESSAGE_BOX_DLG", answer(wxID_OK))
      .On("TOLMAR_MESSAGE_BOX_DLG", [](wxDialog& d) {
        auto& box = dynamic_cast<MessageBoxDlg&>(d);
        wxString text = box.GetMessageLabel()->GetLabel();
        text.Replace("\n", " ");  // wrapped at 510 pixels
        EXPECT_EQ(text,
                  "This action will permanently remove the selected certificate and its associated keys from the "
                  "token. Do you still want to continue?");
        box.ClickOk();
      });
  // The CKA_IDs of the two certificates: the PKCS#12 one's is shared by its
  // keys, the imported one's by its public key.
  std::vector<unsigned char> p12Id, signerId;
  script.On(kManager, [&](wxDialog& d) {
    CertificateManagerDlg& manager = Manager(d);
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    AwaitWorker(manager);
    // Importing from this dialog needs no message box; the card now holds two certificates.
    ASSERT_EQ(manager.GetRecords().m_ulCertificateCount, 2u);

    // Declined first.
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_DELETE");
    EXPECT_EQ(m_lines.back(), "Certificate has not been deleted because the operation was cancelled. ");

    // The PKCS#12 certificate with both its keys.
    const CertificateStore before = manager.GetRecords();
    // The certificate with a private key is the one from the PKCS#12 file; the other index belongs
    // to the imported certificate.
    const int index = before.m_certificates[0].hasPrivateKey ? 0 : 1;
    wxTreeCtrl& tree = *manager.GetTree();
    wxTreeItemIdValue cookie;
    wxTreeItemId item = tree.GetFirstChild(tree.GetRootItem(), cookie);
    // Steps to the top-level tree item at the same index as the record, so the tree order must
    // match the record order.
    for (int i = 0; i < index; ++i) item = tree.GetNextChild(tree.GetRootItem(), cookie);
    tree.SelectItem(item);
    const CK_VEXA_CERT_INFO& p12 = before.m_certificates[index];
    const CK_VEXA_CERT_INFO& signer = before.m_certificates[1 - index];
    // Only the first ulIdLen bytes of the fixed id buffer are valid.
    p12Id.assign(p12.id.begin(), p12.id.begin() + p12.ulIdLen);
    signerId.assign(signer.id.begin(), signer.id.begin() + signer.ulIdLen);
    ASSERT_FALSE(p12Id.empty());
    ASSERT_FALSE(signerId.empty());
    // Three objects share the PKCS#12 id (certificate, public key, private key) and two share the
    // imported one (certificate and public key).
    EXPECT_EQ(CountWithId(session, p12Id), 3u);
    EXPECT_EQ(CountWithId(session, signerId), 2u);
    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_DELETE");
    AwaitWorker(manager);
    // The PKCS#12 certificate is removed first, then its private key, then its public key, before
    // the list reloads.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Preparing to delete the certificate . . .",
                                                 "Deleting the certificate . . .",
                                                 "Deleting its associated private key . . .",
                                                 "Deleting its associated public key . . .",
                                                 "Refreshing certificate list . . .",
                                                 "Certificate has been deleted successfully."}));
    EXPECT_EQ(TreeLines(tree), (std::vector<std::string>{"Signer [Quenta Test CA]", "  Public Key"}));
    // No item shows selected (the tree keeps a current item of its own).
    EXPECT_FALSE(AnyItemSelected(tree));
    EXPECT_FALSE(manager.IsValidCertificateSelection());
    // No private key is left, and nothing remains with the PKCS#12 id, while the other
    // certificate's two objects are untouched.
    EXPECT_EQ(Count(session, CKO_PRIVATE_KEY), 0u);
    EXPECT_EQ(CountWithId(session, p12Id), 0u);
    EXPECT_EQ(CountWithId(session, signerId), 2u);

    m_lines.clear();
    kit::Press(d, "ID_BTN_NON_WIN_DELETE_ALL");
    AwaitWorker(manager);
    // Delete All posts only the certificate line here, although the check after the manager closes
    // finds nothing left with the remaining id.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"", "Preparing to delete the certificate . . .",
                                                 "Deleting the certificate . . .",
                                                 "Refreshing certificate list . . .",
                                                 "Certificate has been deleted successfully."}));
    EXPECT_TRUE(TreeLines(tree).empty());
    // With the tree empty, Delete All is disabled.
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_NON_WIN_DELETE_ALL"));
    kit::CloseBox(d);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  // No certificate or key of any class is left on the token.
  for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY})
    EXPECT_EQ(Count(session, objectClass), 0u) << objectClass;
  EXPECT_EQ(CountWithId(session, signerId), 0u);
  // Every destroy call ran on a worker thread.
  for (const fakep11::Call& call : m_proxy->Calls()) {
    if (call.entry == "C_DestroyObject") {
      EXPECT_NE(call.thread, static_cast<unsigned long>(m_mainThread));
    }
  }
  // Certificate, private and public key; then the other certificate and
  // its public key.
  EXPECT_EQ(kit::CallsOf(m_proxy->Calls(), "C_DestroyObject").size(), 5u);
}

TEST_F(CertificateManagerFlow, BusyWorkerKeepsTheManagerOpenAndItsFailureShows) {
  TolmarFrame& frame = Open(kit::CardState::Token64ChangedPin);
  const std::string p7b = Write("chain.p7b", testsupport::MakePkcs7({RsaCertificate("First", {1}),
                                                                     RsaCertificate("Second", {2})}));
  kit::DialogScript script;
  script.ChooseFile(p7b);
  script.On(kManager, [&](wxDialog& d) {
    CertificateManagerDlg& manager = Manager(d);
    // The second certificate's certificate object is refused, slowly.
    m_proxy->Script("C_CreateObject", {{CKR_OK, -1}, {CKR_OK, -1}, {CKR_OK, -1}, {CKR_DEVICE_MEMORY, -1}});
    // Each create call is delayed by 300, so the worker is still running when the close below is
    // attempted.
    m_proxy->SetDelay("C_CreateObject", 300);
    kit::Press(d, "ID_BTN_NON_WIN_IMPORT");
    // The import runs on a worker, and the tree stays disabled while it is busy.
    EXPECT_TRUE(manager.IsBusy());
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TRE_CERTIFICATES"));
    // The close request is turned down while the worker runs, and the dialog is still modal after
    // the pump.
    d.Close(true);  // as the main window's close-all does
    kit::Pump(100);
    EXPECT_TRUE(d.IsModal());
    AwaitWorker(manager);
    m_proxy->SetDelay("C_CreateObject", 0);
    // CKR_DEVICE_MEMORY from the module is reported as the token being full.
    EXPECT_EQ(manager.GetStatus(),
              "Failed to import the certificate. Token already has the maximum number of certificates.");
    // Not reloaded after a failure; the controls are back.
    EXPECT_TRUE(TreeLines(*manager.GetTree()).empty());
    EXPECT_TRUE(kit::IsEnabled(d, "ID_TRE_CERTIFICATES"));
    // Once the worker has finished, the same forced close ends the manager.
    d.Close(true);
  });
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(status.Last(), "Certificate Manager has been closed.");
}

TEST_F(CertificateManagerFlow, FirstLoadFails) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  kit::DialogScript script;
  script.On(kManager, [&](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_STATICTEXT1"),
              "Failed to load certificates. Some problem has occurred with the token and/or slot.");
    EXPECT_FALSE(kit::IsEnabled(d, "ID_TRE_CERTIFICATES"));
    EXPECT_FALSE(kit::IsEnabled(d, "ID_BTN_NON_WIN_VIEW"));
    // The load failure does not replace the "currently active" status of the main window.
    EXPECT_EQ(status.Last(), "Certificate Manager is currently active . . .");
    kit::CloseBox(d);
  });
  // Set before the manager opens, so its first object search fails with a device error.
  m_proxy->Script("C_FindObjectsInit", {{CKR_DEVICE_ERROR, -1}});
  ChooseCertificateManager(frame);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(status.Last(), "Certificate Manager has been closed.");
}

TEST_F(CertificateManagerFlow, CardPulledWithTheDetailsOpenClosesInnermostFirst) {
  TolmarFrame& frame = Open(kit::CardState::Token64WithP12);
  kit::DialogScript script;
  int viewerEnded = 0;
  script.On(kManager, [&](wxDialog& d) {
    kit::Press(d, "ID_BTN_NON_WIN_VIEW");
    // Remembers how many lines had arrived once the View press returned, which shows the details
    // dialog was ended before the manager's handler went on.
    viewerEnded = static_cast<int>(m_lines.size());
    EXPECT_EQ(m_lines.back(), "Certificate Details window has been closed.");
    kit::Leave(d);
  });
  script.On(kViewer, [&](wxDialog& d) {
    kit::Leave(d);
    // Slot 0's card is removed 100 after the viewer is up, while both dialogs are still open.
    kit::After(100, [this] { Remove(0); });
  });
  const size_t mark = status.Size();
  ChooseCertificateManager(frame);
  // The View press did return, so the details closed before the manager did.
  EXPECT_GT(viewerEnded, 0);
  std::vector<std::string> since = status.Since(mark);
  const auto closed = std::find(since.begin(), since.end(), "Certificate Manager has been closed.");
  ASSERT_NE(closed, since.end());
  // Waits for the slot list update that follows the card's removal, searching only lines from the
  // mark on.
  EXPECT_TRUE(status.WaitFor("Slot list has been updated.", 10000, mark));
  EXPECT_TRUE(frame.IsEnabled());
  // The slot now shows that no card is present.
  EXPECT_EQ(kit::TreeTexts(frame)[0], "Tavu5 Virtual Reader 00 00 [No Card Present]");
}

}  // namespace
