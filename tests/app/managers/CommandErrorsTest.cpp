// The error branches of the window commands over the fake modules, one row
// each: the command is reached through its public handler or its button, the
// fake module refuses the call that branch is about (or the user cancels),
// and the text shown is the exact one, with the context and the module's
// description where it is built from a PKCS#11 result.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateManagerDlg.h"
#include "DialogScript.h"
#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "MainWindowView.h"
#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"
#include "TolmarMain.h"

namespace {

// The description of CKR_DEVICE_ERROR, which the fake answers below.
const std::string kDeviceError = "Some problem has occurred with the token and/or slot.";

class CommandErrors;

struct ErrorCase {
  const char* name;
  // Token flags besides an initialised token's.
  CK_FLAGS tokenFlags;
  // Reaches the branch; returns the text shown for it.
  std::function<std::string(CommandErrors&)> reach;
  std::string text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CommandErrors : public kit::FakeMainWindow<>, public testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare({kit::FakeSlotOf(
        0, "Tavu5 Virtual Reader 00 00", kit::FakeToken("Token", "TAVU5-64", "0102030405C1", GetParam().tokenFlags))}));
    Open();
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    script.Rearm();
    kit::SelectSlot(*m_frame, 0);
  }
  void TearDown() override {
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(script.Unexpected().empty());
  }

 public:
  TolmarFrame& Frame() { return *m_frame; }
  std::string MainStatus() { return m_frame->MainStatusBar()->GetStatusText(1).ToStdString(wxConvUTF8); }

  // The Login button with the User PIN typed into the log-in dialog.
  void LogIn() {
    script.On("TOLMAR_LOGIN_DLG", [](wxDialog& d) {
      kit::Type(d, "ID_TXT_PIN", "29470381");
      kit::Press(d, "ID_BTN_RIGHT");
    });
    kit::Press(*m_frame, "ID_BTN_LOGIN");
  }

  // A manager over the logged-in session of the slot; `inside` runs in it
  // once its first load is done, and its status line is returned.
  template <typename Manager>
  std::string InManager(const std::function<void(Manager&)>& inside) {
    STRUCT_TOLMAR_TREE_ITEM record = m_frame->Record(0);
    EXPECT_EQ(m_cryptoki.OpenSession(0, &record.hSession), 0u);
    EXPECT_EQ(m_cryptoki.LogIn(CKU_USER, record.hSession, "29470381"), 0u);
    Manager manager(m_frame, Manager::kWindowId, Manager::kWindowName, nullptr, &m_cryptoki, record,
                    m_frame->MainStatusBar());
    std::string shown;
    script.On(Manager::kWindowName, [&](wxDialog& d) {
      inside(dynamic_cast<Manager&>(d));
      shown = manager.GetStatus().ToStdString(wxConvUTF8);
      kit::CloseBox(d);
    });
    manager.ShowModal();
    return shown;
  }
  // A button of the certificate manager, through its click handler.
  std::string ClickInCertificateManager(void (CertificateManagerDlg::*handler)(wxCommandEvent&)) {
    return InManager<CertificateManagerDlg>([handler](CertificateManagerDlg& m) {
      wxCommandEvent click;
      (m.*handler)(click);
    });
  }

  kit::DialogScript script;
};

TEST_P(CommandErrors, ShowTheirText) { EXPECT_EQ(GetParam().reach(*this), GetParam().text); }

// No certificate and no key: three searches find nothing.
void NothingOnTheToken(CommandErrors& t) {
  t.Token()->Script("C_FindObjects", {{CKR_OK, 0}, {CKR_OK, 0}, {CKR_OK, 0}});
}

INSTANTIATE_TEST_SUITE_P(
    Branches, CommandErrors,
    testing::Values(
        ErrorCase{"Logout", 0,
                  [](CommandErrors& t) {
                    t.LogIn();
                    t.Token()->Script("C_Logout", {{CKR_DEVICE_ERROR}});
                    kit::Press(t.Frame(), "ID_BTN_LOGIN");
                    return t.MainStatus();
                  },
                  "Failed to logout. " + kDeviceError},
        ErrorCase{"DefaultPinChange", CKF_USER_PIN_TO_BE_CHANGED,
                  [](CommandErrors& t) {
                    // The offer after a log-in with the default User PIN.
                    t.script.On("TOLMAR_CHANGE_PIN_DLG", [](wxDialog& d) {
                      kit::Type(d, "ID_TXT_NEW_PIN", "13572468");
                      kit::Type(d, "ID_TXT_NEW_PIN_COPY", "13572468");
                      kit::Press(d, "ID_BTN_RIGHT");
                    });
                    t.Token()->Script("C_SetPIN", {{CKR_DEVICE_ERROR}});
                    t.LogIn();
                    return t.MainStatus();
                  },
                  "User has logged in successfully. Default User PIN has not been changed. " + kDeviceError},
        ErrorCase{"ExportWithoutACertificate", 0,
                  [](CommandErrors& t) {
                    NothingOnTheToken(t);
                    return t.ClickInCertificateManager(&CertificateManagerDlg::OnBtnExportClick);
                  },
                  "Please select a certificate to be exported. "},
        ErrorCase{"ViewOfAnEmptyCertificate", 0,
                  [](CommandErrors& t) {
                    // The fake's certificates report an empty value.
                    return t.InManager<CertificateManagerDlg>([](CertificateManagerDlg& m) {
                      EXPECT_TRUE(m.IsValidCertificateSelection());
                      wxCommandEvent click;
                      m.OnBtnViewClick(click);
                    });
                  },
                  "Failed to load certificate details. Certificate data is invalid."},
        ErrorCase{"DeleteWithoutASelection", 0,
                  [](CommandErrors& t) {
                    NothingOnTheToken(t);
                    return t.ClickInCertificateManager(&CertificateManagerDlg::OnBtnDeleteClick);
                  },
                  "Please select a certificate or a key to be deleted. "},
        ErrorCase{"ImportCancelled", 0,
                  [](CommandErrors& t) {
                    t.script.ChooseFile("");
                    return t.ClickInCertificateManager(&CertificateManagerDlg::OnBtnImportClick);
                  },
                  "No certificate has been imported because the operation was cancelled. "},
        ErrorCase{"EditWithoutASelection", 0,
                  [](CommandErrors& t) {
                    return t.InManager<SecretKeyManagerDlg>([](SecretKeyManagerDlg& m) {
                      EXPECT_EQ(m.GetSelectedRow(), -1);
                      wxCommandEvent click(wxEVT_BUTTON, static_cast<int>(SecretKeyManagerDlg::ID_BTN_EDIT));
                      m.ProcessWindowEvent(click);
                    });
                  },
                  "Please select a secret key to be edited. "},
        ErrorCase{"ListNotRefreshedAfterAnAdd", 0,
                  [](CommandErrors& t) {
                    // The form accepts its defaults; the key is created, the
                    // search that lists the keys again is refused.
                    t.script.On(SecretKeyPropertiesDlg::kWindowName,
                                [](wxDialog& d) { kit::Press(d, "ID_BTN_DEFAULT"); });
                    return t.InManager<SecretKeyManagerDlg>([&t](SecretKeyManagerDlg& m) {
                      t.Token()->Script("C_FindObjectsInit", {{CKR_DEVICE_ERROR}});
                      kit::Press(m, "ID_BTN_ADD");
                    });
                  },
                  "Failed to refresh secret key list. " + kDeviceError}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
