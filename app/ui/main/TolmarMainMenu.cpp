// The menu commands of the main window: File > Save Details, Options >
// Settings and Language, Help > Help Topics and About.
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "AboutDlg.h"
#include "DetailsFile.h"
#include "MessageBoxDlg.h"
#include "SettingsDlg.h"
#include "SettingsPages.h"
#include "TolmarApp.h"
#include "TolmarDebug.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

void TolmarFrame::BindMenuEvents() {
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuSaveDetailsSelected, this, ID_MNU_SAVE_DETAILS);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuSettingsSelected, this, ID_MNU_SETTINGS);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuLanguageEnSelected, this, ID_MNU_LANGUAGE_EN);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuLanguagePtBrSelected, this, ID_MNU_LANGUAGE_PT_BR);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuLanguageBgSelected, this, ID_MNU_LANGUAGE_BG);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuLanguageSpSelected, this, ID_MNU_LANGUAGE_ES);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuHelpTopicsSelected, this, ID_MNU_HELP_TOPICS);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuAboutSelected, this, ID_MNU_ABOUT);
}

// ---------------------------------------------------------------------------
// Save Details: polling runs on; the list can change only while the file
// dialog's loop runs, so the rows are counted again after it.

void TolmarFrame::OnMnuSaveDetailsSelected(wxCommandEvent& /*event*/) {
  if (m_lstSlotTokenInfo->GetItemCount() < 1) return;
  SetStatus(_("Preparing to save slot and token information . . ."));
  wxString path;
  {
    // wxWidgets 3.2 refuses a wildcard that ends in a bar: one description
    // and one pattern.
    wxFileDialog dialog(nullptr, _("Save Slot and Token Information as"), wxEmptyString, "SlotTokenInfo.txt",
                        "Text Files (*.txt)|*.txt", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.Centre(wxBOTH);
    const int result = dialog.ShowModal();
    if (result != wxID_OK && m_lstSlotTokenInfo->GetItemCount() > 0) {
      SetStatus(_("Slot and token information was not saved because the operation was cancelled."));
      return;
    }
    path = dialog.GetPath();
  }
  if (m_lstSlotTokenInfo->GetItemCount() < 1) {
    SetStatus(_("Slot list has been updated.") + " " + _("Failed to save slot and token information."));
    return;
  }

  SetStatus(_("Saving slot and token information . . ."));
  std::vector<tolmar::details::DetailsRow> rows;
  for (int row = 0; row < m_lstSlotTokenInfo->GetItemCount(); ++row)
    rows.emplace_back(StringifiedCellContent(row, 0), StringifiedCellContent(row, 1));
  const std::string text =
      tolmar::details::DetailsFileText(tolmar::details::DetailsDateText(wxDateTime::Now()), rows);
  const int error = tolmar::details::WriteDetailsFile(std::string(path.fn_str()), text);
  if (error != 0) {
    dc.LOG("TolmarFrame::OnMnuSaveDetailsSelected() - Write error = ", static_cast<unsigned long>(error), false,
           true);
    SetStatus(_("Failed to save slot and token information.") + " " + wxSysErrorMsgStr(error));
    return;
  }
  SetStatus(_("Slot and token information was saved successfully."));
}

// ---------------------------------------------------------------------------
// Settings: no card activity while the preferences are edited. Nothing is
// refreshed afterwards; every reader of a preference asks the model again.

void TolmarFrame::OnMnuSettingsSelected(wxCommandEvent& /*event*/) {
  PollingPause pause(*this);
  SettingsDlg dialog(this, wxID_ANY, wxEmptyString, m_pSettings);
  dialog.ShowModal();
}

// ---------------------------------------------------------------------------
// Language

void TolmarFrame::OnMnuLanguageEnSelected(wxCommandEvent& /*event*/) { SetSelectedLanguage(ID_MNU_LANGUAGE_EN); }

void TolmarFrame::OnMnuLanguagePtBrSelected(wxCommandEvent& /*event*/) {
  SetSelectedLanguage(ID_MNU_LANGUAGE_PT_BR);
}

void TolmarFrame::OnMnuLanguageBgSelected(wxCommandEvent& /*event*/) { SetSelectedLanguage(ID_MNU_LANGUAGE_BG); }

void TolmarFrame::OnMnuLanguageSpSelected(wxCommandEvent& /*event*/) { SetSelectedLanguage(ID_MNU_LANGUAGE_ES); }

int TolmarFrame::SaveNewLanguage(long id) {
  wxString code = "en";
  if (id == ID_MNU_LANGUAGE_PT_BR)
    code = "pt_BR";
  else if (id == ID_MNU_LANGUAGE_BG)
    code = "bg";
  else if (id == ID_MNU_LANGUAGE_ES)
    code = "es";
  m_pSettings->TakeWriteError();
  m_pSettings->SetStrDefaultLanguage(code);
  return m_pSettings->TakeWriteError();
}

void TolmarFrame::SetSelectedLanguage(long id) {
  CheckLanguageMenu(id);
  if (id == m_nSelectedLanguage) return;
  // Stored at once: refused now, the language still comes with the next start.
  if (const int error = SaveNewLanguage(id); error != 0) {
    // Not stored: a restart would come back in the language in use.
    CheckLanguageMenu(m_nSelectedLanguage);
    MessageBoxDlg box(this, "Quenta Manager",
                      tolmar::settingsdlg::SaveFailureText(m_pSettings->GetConfigFilePath(), error), false);
    box.ShowModal();
    return;
  }
  const int answer = wxMessageBox(
      _("Application needs to restart for the new language settings to take effect. Restart application now?"),
      "Quenta Manager", wxYES_NO | wxICON_QUESTION);
  if (answer != wxYES) {
    CheckLanguageMenu(m_nSelectedLanguage);
    return;
  }
  // Paused, then stopped for good: this pause is never ended.
  PausePoll();
  CheckLanguageMenu(id);
  m_nSelectedLanguage = id;
  DeletePollingThread2();
  // The new window starts with empty records and shows every token logged
  // out, so no log-in of this one may outlive it.
  EndAllLogIns();
  wxGetApp().CreateMainFrame(true);
}

// ---------------------------------------------------------------------------
// Help

void TolmarFrame::OnMnuHelpTopicsSelected(wxCommandEvent& /*event*/) {}

void TolmarFrame::OnMnuAboutSelected(wxCommandEvent& /*event*/) {
  AboutDlg dialog(this, wxID_ANY, wxEmptyString);
  dialog.ShowModal();
}
