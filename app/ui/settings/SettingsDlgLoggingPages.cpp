// The settings dialog's logging pages (CSP, PKCS#11, KSP): a log switch and
// a log file location for 32-bit and for 64-bit applications. Only the
// PKCS#11 page is filled from the settings model and can be stored, which
// also writes the token module's log switch and path files.
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/statbox.h>

#include "PkcsLogging.h"
#include "SettingsDlg.h"
#include "SettingsDlgParts.h"
#include "TolmarApp.h"

using settingsdlg_parts::Band;
using settingsdlg_parts::CheckBox;
using settingsdlg_parts::kAnyId;
using settingsdlg_parts::NamedId;
using settingsdlg_parts::SetItalic;
using settingsdlg_parts::Text;
using tolmar::pkcslog::LogKind;

// The fields are filled by aggregate initialization in the order declared, so CspSpec, PkcsSpec
// and KspSpec must list their values in this order; adding a field in the middle shifts every
// value after it.
struct LoggingPageSpec {
  // page names the panel and band the grey header band; the band's text always gets kAnyId.
  NamedId page, band;
  wxString bandText;
  NamedId switchLabel;
  wxString switchText;
  // noteLabel is the bold italic "NOTE:" text and noteText the italic admin-only note under it.
  NamedId enable86, location86, browse86, enable64, location64, browse64, noteLabel, noteText;
  // The PKCS#11 page's lines start disabled; the others stay enabled.
  bool linesEnabled;
};

namespace {

LoggingPageSpec CspSpec() {
  return LoggingPageSpec{SETTINGS_ID(ID_PNL_CSP),
                         SETTINGS_ID(ID_PNL_CSP_LOG_DESC),
                         _("Set up CSP logging preference"),
                         SETTINGS_ID(ID_LBL_ENABLE_CSP_LOG),
                         // TRANSLATORS: followed by the check boxes "32-bit applications" and "64-bit applications".
                         _("Enable Vexa CSP log for:"),
                         SETTINGS_ID(ID_CHECKBOX8),
                         SETTINGS_ID(ID_TEXTCTRL2),
                         SETTINGS_ID(ID_BTN_BROWSE_CSP86_LOG_LOC),
                         SETTINGS_ID(ID_CHECKBOX25),
                         SETTINGS_ID(ID_TEXTCTRL4),
                         SETTINGS_ID(ID_BTN_BROWSE_CSP64_LOG_LOC),
                         SETTINGS_ID(ID_STATICTEXT2),
                         SETTINGS_ID(ID_STATICTEXT11),
                         true};
}

// With linesEnabled false both PKCS#11 location fields and Browse buttons are built disabled;
// SetPkcsLoggingTab or the PKCS#11 switch handlers enable them.
LoggingPageSpec PkcsSpec() {
  return LoggingPageSpec{SETTINGS_ID(ID_PNL_PKCS),
                         SETTINGS_ID(ID_PNL_PKCS_LOG_DESC),
                         _("Set up PKCS logging preference"),
                         SETTINGS_ID(ID_STATICTEXT25),
                         _("Enable Vexa PKCS log for:"),
                         SETTINGS_ID(ID_CHECKBOX11),
                         SETTINGS_ID(ID_TEXTCTRL7),
                         SETTINGS_ID(ID_BTN_BROWSE_PKCS86_LOG_LOC),
                         SETTINGS_ID(ID_CHECKBOX12),
                         SETTINGS_ID(ID_TEXTCTRL8),
                         SETTINGS_ID(ID_BTN_BROWSE_PKCS64_LOG_LOC),
                         SETTINGS_ID(ID_STATICTEXT26),
                         SETTINGS_ID(ID_STATICTEXT27),
                         false};
}

LoggingPageSpec KspSpec() {
  return LoggingPageSpec{SETTINGS_ID(ID_PNL_KSP),
                         SETTINGS_ID(ID_PNL_KSP_LOG_DESC),
                         _("Set up KSP logging preference"),
                         SETTINGS_ID(ID_STATICTEXT13),
                         _("Enable Vexa KSP log for:"),
                         SETTINGS_ID(ID_CHECKBOX9),
                         SETTINGS_ID(ID_TEXTCTRL5),
                         SETTINGS_ID(ID_BTN_BROWSE_KSP86_LOG_LOC),
                         SETTINGS_ID(ID_CHECKBOX10),
                         SETTINGS_ID(ID_TEXTCTRL6),
                         SETTINGS_ID(ID_BTN_BROWSE_KSP64_LOG_LOC),
                         SETTINGS_ID(ID_STATICTEXT21),
                         SETTINGS_ID(ID_STATICTEXT22),
                         true};
}

// The field is read-only, so its text changes only through SetValue from code, never by typing.
wxTextCtrl* LocationField(wxWindow* parent, NamedId id, bool enabled) {
  auto* field = new wxTextCtrl(parent, id.id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                               wxDefaultValidator, id.name);
  field->SetBackgroundColour(*wxWHITE);
  field->Enable(enabled);
  return field;
}

wxButton* BrowseButton(wxWindow* parent, NamedId id, bool enabled) {
  auto* button = new wxButton(parent, id.id, _("Browse"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              id.name);
  button->Enable(enabled);
  return button;
}

// The location line under a check box: an indent, the field, the button.
wxBoxSizer* LocationLine(wxTextCtrl* field, wxButton* browse) {
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  // A 20 by 20 spacer indents the line under its check box.
  line->Add(20, 20, 0, 0, 0);
  // The field takes all spare width, with 5 pixels before the button, which keeps its own size.
  line->Add(field, 1, wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  line->Add(browse, 0, wxALIGN_CENTER_VERTICAL, 0);
  return line;
}

}  // namespace

wxPanel* SettingsDlg::BuildCspPage() {
  BuildLoggingPage(CspSpec(), m_csp);
  return m_csp.page;
}

wxPanel* SettingsDlg::BuildPkcsPage() {
  BuildLoggingPage(PkcsSpec(), m_pkcs);
  return m_pkcs.page;
}

wxPanel* SettingsDlg::BuildKspPage() {
  BuildLoggingPage(KspSpec(), m_ksp);
  return m_ksp.page;
}

// Fills c with a one-column grid of three rows: the header band, the switch group holding a 32-bit
// and a 64-bit block, and the note group. The page is parented to m_nbSettings but not added to
// it.
void SettingsDlg::BuildLoggingPage(const LoggingPageSpec& spec, LoggingPage& c) {
  c.page = new wxPanel(m_nbSettings, spec.page.id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                       spec.page.name);
  wxPanel* page = c.page;
  // Column 0 grows, so every group spans the page's width; no row is growable.
  auto* column = new wxFlexGridSizer(3, 1, 0, 0);
  column->AddGrowableCol(0);
  const int groupFlags = wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND;
  column->Add(Band(page, spec.band, kAnyId, spec.bandText), 1, wxALL | wxEXPAND, 5);

  // switchGroup, blocks and block64 are kept in c because HideLoggingFor64Bit lays them out again;
  // block86 stays local because nothing hides it.
  c.switchGroup = new wxStaticBoxSizer(wxVERTICAL, page, wxEmptyString);
  c.switchGroup->Add(Text(page, spec.switchLabel, spec.switchText), 0, wxALL | wxALIGN_LEFT, 5);
  c.blocks = new wxBoxSizer(wxVERTICAL);

  auto* block86 = new wxBoxSizer(wxVERTICAL);
  c.enable86 = CheckBox(page, spec.enable86, _("32-bit applications"));
  block86->Add(c.enable86, 0, wxBOTTOM | wxALIGN_LEFT, 7);
  c.location86 = LocationField(page, spec.location86, spec.linesEnabled);
  c.browse86 = BrowseButton(page, spec.browse86, spec.linesEnabled);
  block86->Add(LocationLine(c.location86, c.browse86), 0, wxEXPAND, 0);
  c.blocks->Add(block86, 0, wxLEFT | wxRIGHT | wxEXPAND, 5);

  c.block64 = new wxBoxSizer(wxVERTICAL);
  c.enable64 = CheckBox(page, spec.enable64, _("64-bit applications"));
  // The 64-bit switch gets a 5-pixel margin above and below, where the 32-bit switch has 7 below
  // only.
  c.block64->Add(c.enable64, 0, wxTOP | wxBOTTOM | wxALIGN_LEFT, 5);
  c.location64 = LocationField(page, spec.location64, spec.linesEnabled);
  c.browse64 = BrowseButton(page, spec.browse64, spec.linesEnabled);
  c.block64->Add(LocationLine(c.location64, c.browse64), 0, wxEXPAND, 0);
  c.blocks->Add(c.block64, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);
  c.switchGroup->Add(c.blocks, 0, wxEXPAND, 0);
  column->Add(c.switchGroup, 1, groupFlags, 5);

  auto* noteGroup = new wxStaticBoxSizer(wxVERTICAL, page, wxEmptyString);
  wxStaticText* noteLabel = Text(page, spec.noteLabel, _("NOTE:"));
  // The label is bold italic; the note text under it is plain italic.
  SetItalic(noteLabel, true);
  noteGroup->Add(noteLabel, 0, wxALL | wxALIGN_LEFT, 5);
  wxStaticText* note =
      Text(page, spec.noteText, _("Logging preferences are available for accounts with Admin privileges only."),
           wxALIGN_CENTRE);
  SetItalic(note);
  noteGroup->Add(note, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 5);
  column->Add(noteGroup, 1, groupFlags, 5);

  // SetSizer then Fit sizes the page to the column, and SetSizeHints makes that size the page's
  // minimum.
  page->SetSizer(column);
  column->Fit(page);
  column->SetSizeHints(page);
}

// ---------------------------------------------------------------------------
// Filling, hiding and storing

void SettingsDlg::SetPkcsLoggingTab() {
  // Each switch value sets its box and enables or disables the field and Browse button together;
  // the stored location is shown either way. For example, BoolEnablePkcs86Log false with a stored
  // path leaves the box unchecked and the path visible in a disabled field.
  m_pkcs.enable86->SetValue(m_snapshot.BoolEnablePkcs86Log);
  m_pkcs.location86->SetValue(m_snapshot.StrPkcs86LogLocation);
  m_pkcs.location86->Enable(m_snapshot.BoolEnablePkcs86Log);
  m_pkcs.browse86->Enable(m_snapshot.BoolEnablePkcs86Log);
  // When the app does not mark the system as 64-bit, the 64-bit controls keep their build state:
  // unchecked, empty and disabled.
  if (!wxGetApp().m_is64Bit) return;
  m_pkcs.enable64->SetValue(m_snapshot.BoolEnablePkcs64Log);
  m_pkcs.location64->SetValue(m_snapshot.StrPkcs64LogLocation);
  m_pkcs.location64->Enable(m_snapshot.BoolEnablePkcs64Log);
  m_pkcs.browse64->Enable(m_snapshot.BoolEnablePkcs64Log);
}

void SettingsDlg::SetCspLoggingTab() {}

void SettingsDlg::SetKspLoggingTab() {}

void SettingsDlg::HideLoggingFor64Bit() {
  for (LoggingPage* page : {&m_csp, &m_pkcs, &m_ksp}) {
    // Hides everything in block64, location line included, then lays out blocks and then
    // switchGroup from the inside out; the page's column is not laid out here.
    page->block64->ShowItems(false);
    page->blocks->Layout();
    page->switchGroup->Layout();
  }
}

// Reads all four controls whatever the bitness, so on a system not marked 64-bit the 64-bit pair
// passed on is the build state: false and an empty location.
void SettingsDlg::SavePkcsLogging() {
  tolmar::pkcslog::PkcsLoggingPage page;
  page.enable86 = m_pkcs.enable86->GetValue();
  page.location86 = m_pkcs.location86->GetValue();
  page.enable64 = m_pkcs.enable64->GetValue();
  page.location64 = m_pkcs.location64->GetValue();
  tolmar::pkcslog::SavePkcsLogging(*m_pSettings, page);
}

void SettingsDlg::SaveCspLogging() {}

void SettingsDlg::SaveKspLogging() {}

// ---------------------------------------------------------------------------
// Location lines

void SettingsDlg::EnableLogging(bool on, wxTextCtrl* field, wxButton* browse, wxString defaultLocation) {
  // Turning on enables the line, moves focus to Browse, because the field can't be typed into, and
  // selects the field's text. Turning off disables both controls and overwrites the field with
  // defaultLocation, so a path chosen earlier is dropped.
  field->Enable(on);
  browse->Enable(on);
  if (on) {
    browse->SetFocus();
    field->SelectAll();
  } else {
    field->SetValue(defaultLocation);
  }
}

void SettingsDlg::BrowseLogLocation(int kind, wxTextCtrl* field, bool is64Bit) {
  const auto logKind = static_cast<LogKind>(kind);
  // The start folder comes from the field's current text and the suggested file name from the kind
  // and bitness; wxFD_SAVE lets the user name a file that does not exist yet.
  wxFileDialog dialog(this, tolmar::pkcslog::BrowseTitle(logKind),
                      tolmar::pkcslog::BrowseStartFolder(field->GetValue()),
                      tolmar::pkcslog::BrowseFileName(logKind, is64Bit), _("Log Files (*.LOG)|*.LOG"), wxFD_SAVE,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  dialog.Centre(wxBOTH);
  // Cancel or the close box leaves the field as it was.
  if (dialog.ShowModal() != wxID_OK) return;
  // The full chosen path replaces the text and is then selected and focused.
  field->SetValue(dialog.GetPath());
  field->SelectAll();
  field->SetFocus();
}

// These switches leave their location lines alone; on the CSP and KSP pages those lines were built
// enabled and stay so.
void SettingsDlg::OnChkEnableCsp86LogClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkEnableCsp64LogClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkEnableKsp86LogClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkEnableKsp64LogClick(wxCommandEvent& /*event*/) {}

void SettingsDlg::OnChkEnablePkcs86LogClick(wxCommandEvent& event) {
  // DefaultLocation(false) is the 32-bit default that unchecking restores; the 64-bit handler
  // below passes true.
  EnableLogging(event.IsChecked(), m_pkcs.location86, m_pkcs.browse86, tolmar::pkcslog::DefaultLocation(false));
}

void SettingsDlg::OnChkEnablePkcs64LogClick(wxCommandEvent& event) {
  EnableLogging(event.IsChecked(), m_pkcs.location64, m_pkcs.browse64, tolmar::pkcslog::DefaultLocation(true));
}

// Each Browse handler passes its page's log kind, its own location field and whether it is the
// 64-bit line, which picks the suggested file name.
void SettingsDlg::OnBtnBrowseCsp86LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kCsp, m_csp.location86, false);
}
void SettingsDlg::OnBtnBrowseCsp64LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kCsp, m_csp.location64, true);
}
void SettingsDlg::OnBtnBrowsePkcs86LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kPkcs, m_pkcs.location86, false);
}
void SettingsDlg::OnBtnBrowsePkcs64LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kPkcs, m_pkcs.location64, true);
}
void SettingsDlg::OnBtnBrowseKsp86LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kKsp, m_ksp.location86, false);
}
void SettingsDlg::OnBtnBrowseKsp64LogLocClick(wxCommandEvent& /*event*/) {
  BrowseLogLocation(tolmar::pkcslog::kKsp, m_ksp.location64, true);
}
