/*
 * Runs the Import button's steps inside the dialog's card operation. It checks the login, asks for
 * a file while polling is paused, and checks the chosen file. For PKCS#12 types only, it asks for
 * a password. It then hands the type, path and password to StartImport. Cancellation and a failed
 * file check go through ManagerDlg's failure calls, sharing one context message.
 */
#include "ImportCertificateCommand.h"

#include <utility>

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include "CertificateImport.h"
#include "CertificateManagerDlg.h"
#include "LogInDlg.h"
#include "SecretString.h"
#include "TolmarException.h"

namespace certs = tolmar::certificates;

void ImportCertificateCommand::execute() {
  CertificateManagerDlg& dialog = *m_dialog;
  dialog.RunCardOperation([&dialog] {
    const wxString context = _("Failed to import the certificate.");
    const wxString cancelled = _("No certificate has been imported because the operation was cancelled.");
    dialog.CheckLoggedIn(context);
    wxString path;
    int filter = 0;
    {
      // Polling stays paused while the user chooses the file.
      PollingPause pause(dialog);
      dialog.SetStatus(_("Preparing to import a certificate . . ."));
      {
        wxFileDialog chooser(&dialog, _("Import Certificate"), wxEmptyString, wxEmptyString, certs::kImportWildcard,
                             wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
        if (chooser.ShowModal() == wxID_OK) {
          path = chooser.GetPath();
          filter = chooser.GetFilterIndex();
        }
      }
      // The sleep comes before the pause ends, so polling resumes only 250 ms after the chooser
      // closes.
      wxMilliSleep(250);
    }
    // The path stays empty unless the chooser ended with OK, so an empty path is read as a
    // cancellation.
    if (path.empty()) ManagerDlg::FailMessage(cancelled);
    const int type = certs::ImportFileTypeOf(path, filter);

    // The login is checked a second time because the modal chooser and the pause ran since the
    // first check.
    dialog.CheckLoggedIn(context);
    // Opened and looked at, not read: the worker reads it, up to the limit.
    const CK_RV rv = certs::CheckImportFile(std::string(path.fn_str()));
    if (rv != CKR_OK) ManagerDlg::Fail(TolmarException::GetCertificateErrDescription(rv, context));

    SecretString password;
    if (certs::IsPkcs12(type)) {
      LogInDlg entry(&dialog, LogInDlg::kWindowId, LogInDlg::kWindowName, 2, wxEmptyString, 100);
      entry.SetStatus(wxEmptyString);
      if (entry.ShowModal() != wxID_OK) ManagerDlg::FailMessage(cancelled);
      wxString typed = entry.GetPin();
      password.Take(std::move(typed));
    }
    dialog.StartImport(type, path, password.Get());
  });
}
