// The certificate details dialog shown for real on certificates made with
// OpenSSL at test time: both pages, the failure texts and message boxes,
// its end code, and no working file left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include "CertificateFixture.h"
#include "CertificateViewerDlg.h"
#include "DialogScript.h"
#include "GuiApp.h"
#include "Snapshot.h"
#include "TestSupport.h"

using testsupport::CertificateSpec;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Name of the dialog that DialogScript waits for before running a test's handler.
const char kName[] = "TOLMAR_CERTIFICATE_DETAILS_DLG";

// Counts folder entries without "." and ".."; a folder that cannot be opened counts as 0.
size_t EntriesIn(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    closedir(dir);
  }
  return count;
}

class CertificateViewerTest : public testing::Test {
 protected:
  // The folder must exist before the dialog runs, because TMPDIR points at it.
  void SetUp() override { mkdir(m_tmp.c_str(), 0700); }
  std::string Write(const std::vector<unsigned char>& der, const std::string& name = "cert.cer") {
    const std::string path = m_dir / name;
    WriteFile(path, std::string(der.begin(), der.end()));
    return path;
  }

  TempDir m_dir;
  // Members are initialized in declaration order, so m_dir exists before this path is built and
  // the path is set before m_tmpEnv uses it.
  const std::string m_tmp = m_dir / "tmp";
  // Working copies go here, so a leftover shows.
  ScopedEnv m_tmpEnv{"TMPDIR", m_tmp};
};

TEST_F(CertificateViewerTest, ShowsTheCertificatesDetails) {
  CertificateSpec spec;
  spec.issuer = {{"CN", "Quenta Test CA"}, {"O", "Quenta"}};
  spec.extendedKeyUsage = "clientAuth,emailProtection";
  const std::vector<unsigned char> der = testsupport::MakeCertificate(spec);
  const std::string path = Write(der);

  kit::DialogScript script;
  script.On(kName, [&](wxDialog& d) {
    EXPECT_EQ(d.GetTitle(), "Quenta Manager - Certificate Details");
    EXPECT_EQ(d.GetId(), 0x11);
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_CN"), "Alice Example");
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_O"), "Example Org");
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_OU"), "Signing Unit");
    // The subject fields and serial come from the spec's defaults; the serial is shown as
    // colon-separated hex.
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_SN"), "0A:1B:2C:3D");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUER_CN"), "Quenta Test CA");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUER_O"), "Quenta");
    // A field the certificate does not have gets this placeholder rather than an empty label.
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUER_OU"), "<Not part of the Certificate>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUED_ON"), testsupport::NotBefore(der));
    EXPECT_EQ(kit::Text(d, "ID_LBL_EXPIRES_ON"), testsupport::NotAfter(der));
    EXPECT_EQ(kit::Text(d, "ID_LBL_FINGERPRINTS_TITLE"), "SHA1 Fingerprint");
    EXPECT_EQ(kit::Text(d, "ID_LBL_FINGERPRINTS"), testsupport::Sha1Fingerprint(der));
    EXPECT_TRUE(kit::Text(d, "ID_TEXTCTRL1").Contains("SSL client"));
    // The details text is filled while the general page is showing.
    EXPECT_TRUE(kit::Text(d, "ID_TXT_DETAILS").StartsWith("Certificate:\n"));
    auto& notebook = dynamic_cast<wxNotebook&>(kit::Find(d, "ID_NB_CERTIFICATE_DETAILS"));
    EXPECT_EQ(notebook.GetPageCount(), 2u);
    EXPECT_EQ(notebook.GetPageText(0), "General");
    EXPECT_EQ(notebook.GetPageText(1), "Details");
    EXPECT_EQ(notebook.GetSelection(), 0);
    EXPECT_GE(d.GetSize().GetWidth(), 400);
    EXPECT_FALSE(kit::SavePng(d, "certificate-viewer-general").empty());
    // Pressing this button ends the dialog with wxID_OK, as checked after ShowModal.
    kit::Press(d, "ID_BUTTON1");
  });
  CertificateViewerDlg viewer(nullptr, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName, path);
  EXPECT_EQ(viewer.ShowModal(), wxID_OK);
  EXPECT_TRUE(script.Unexpected().empty());
  // Any working copy written under TMPDIR must be gone once the dialog closes.
  EXPECT_EQ(EntriesIn(m_tmp), 0u);
}

TEST_F(CertificateViewerTest, DetailsPageShowsTheFullText) {
  const std::vector<unsigned char> der = testsupport::MakeCertificate(CertificateSpec());
  kit::DialogScript script;
  script.On(kName, [&](wxDialog& d) {
    auto& notebook = dynamic_cast<wxNotebook&>(kit::Find(d, "ID_NB_CERTIFICATE_DETAILS"));
    notebook.SetSelection(1);
    const wxString text = kit::Text(d, "ID_TXT_DETAILS");
    EXPECT_TRUE(text.Contains("Alice Example"));
    EXPECT_TRUE(text.Contains("Validity"));
    EXPECT_FALSE(kit::SavePng(d, "certificate-viewer-details").empty());
    // Closing through the window's close box must also end with wxID_OK.
    kit::CloseBox(d);
  });
  // Opened on the bytes a token object holds: no file of the caller's.
  CertificateViewerDlg viewer(nullptr, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName, der);
  EXPECT_EQ(viewer.ShowModal(), wxID_OK);
  EXPECT_EQ(EntriesIn(m_tmp), 0u);
}

TEST_F(CertificateViewerTest, SomethingElseThanACertificate) {
  // Bytes that are not a certificate, so every field ends up on its failure text.
  const std::string path = Write({'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'}, "junk.cer");
  kit::DialogScript script;
  // The two message boxes are answered with OK in the order they appear.
  script.AnswerMessageBox(wxID_OK).AnswerMessageBox(wxID_OK);
  script.On(kName, [](wxDialog& d) {
    for (const char* label : {"ID_LBL_SUBJECT_CN", "ID_LBL_SUBJECT_O", "ID_LBL_SUBJECT_OU", "ID_LBL_ISSUER_CN",
                              "ID_LBL_ISSUER_O", "ID_LBL_ISSUER_OU"})
      EXPECT_EQ(kit::Text(d, label), "<Error 2>") << label;
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_SN"), "<Certificate Error>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUED_ON"), "<Certificate Error>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_EXPIRES_ON"), "<Certificate Error>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_FINGERPRINTS_TITLE"), "Fingerprint");
    EXPECT_EQ(kit::Text(d, "ID_LBL_FINGERPRINTS"), "<Error>");
    // Both text areas stay empty when nothing could be parsed.
    EXPECT_EQ(kit::Text(d, "ID_TEXTCTRL1"), "");
    EXPECT_EQ(kit::Text(d, "ID_TXT_DETAILS"), "");
    kit::Press(d, "ID_BUTTON1");
  });
  CertificateViewerDlg viewer(nullptr, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName, path);
  EXPECT_EQ(viewer.ShowModal(), wxID_OK);
  // The two failed runs that tell, in the order the values are gathered.
  EXPECT_EQ(script.MessageBoxTexts(), (std::vector<std::string>{"wxExecute failed again!", "serial failed again"}));
  // Three dialogs are met, the two message boxes and the viewer, and the first one is titled
  // "Message".
  ASSERT_EQ(script.Met().size(), 3u);
  EXPECT_EQ(script.Met()[0].title, "Message");
  EXPECT_TRUE(script.Unexpected().empty());
}

TEST_F(CertificateViewerTest, MissingFileShowsErrorOne) {
  kit::DialogScript script;
  script.AnswerMessageBox(wxID_OK).AnswerMessageBox(wxID_OK);
  script.On(kName, [](wxDialog& d) {
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_CN"), "<Error 1>");
    EXPECT_EQ(kit::Text(d, "ID_LBL_ISSUER_OU"), "<Error 1>");
    kit::CloseBox(d);
  });
  CertificateViewerDlg viewer(nullptr, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName,
                              wxString(m_dir / "missing.cer"));
  EXPECT_EQ(viewer.ShowModal(), wxID_OK);
  // A missing file also raises two message boxes before the viewer shows.
  EXPECT_EQ(script.MessageBoxTexts().size(), 2u);
}

TEST_F(CertificateViewerTest, PathWithShellCharactersRunsNothingButOpenssl) {
  // Both the folder and the file name carry quotes, a semicolon, && and command substitutions,
  // each of which would create a marker file if run by a shell.
  const std::string folder = m_dir / "x \"q\" 'a'; touch PWNED1 && $(touch PWNED2) `touch PWNED3`";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::vector<unsigned char> der = testsupport::MakeCertificate(CertificateSpec());
  const std::string path = folder + "/c;$(touch PWNED4).cer";
  WriteFile(path, std::string(der.begin(), der.end()));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working directory moves to the temp folder, so a marker created with a relative path lands
  // where it is checked, and it is restored after the dialog closes.
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);

  kit::DialogScript script;
  script.On(kName, [](wxDialog& d) {
    // The correct serial and name show that the certificate was still read through the unusual
    // path.
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_SN"), "0A:1B:2C:3D");
    EXPECT_EQ(kit::Text(d, "ID_LBL_SUBJECT_CN"), "Alice Example");
    kit::Press(d, "ID_BUTTON1");
  });
  CertificateViewerDlg viewer(nullptr, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName,
                              wxString::FromUTF8(path.c_str()));
  EXPECT_EQ(viewer.ShowModal(), wxID_OK);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(script.Unexpected().empty());
  // Each marker is looked for both in the temp folder and in the unusually named folder.
  for (const char* marker : {"PWNED1", "PWNED2", "PWNED3", "PWNED4"}) {
    EXPECT_FALSE(testsupport::Exists(m_dir / marker)) << marker;
    EXPECT_FALSE(testsupport::Exists(folder + "/" + marker)) << marker;
  }
}

}  // namespace
