// The settings dialog's Token Settings page and its User PIN and SO PIN
// policy pages. None of them is filled from the settings model or saved by
// the dialog's Save; only the show-characters switches act.
#include <wx/intl.h>
#include <wx/statbox.h>

#include "SettingsDlg.h"
#include "SettingsDlgParts.h"
#include "SettingsPages.h"

using settingsdlg_parts::Band;
using settingsdlg_parts::CheckBox;
using settingsdlg_parts::kAnyId;
using settingsdlg_parts::NamedId;
using settingsdlg_parts::SetItalic;
using settingsdlg_parts::Spin;
using settingsdlg_parts::Text;

// What differs between the User PIN page and its SO PIN twin.
struct PinPageSpec {
  // The fields are filled by aggregate initialization in this declared order, so UserPinSpec and
  // SoPinSpec must follow it; a field inserted in the middle shifts every value after it.
  NamedId page, band, bandLabel;
  wxString bandText;
  NamedId typeLabel;
  wxString typeText;
  // line is the separator under the type choice, typeBand the grey band describing the type, and
  // typeBandLabel that band's text.
  NamedId type, line, typeBand, typeBandLabel;
  wxString typeBandText;
  wxString valueText;
  NamedId plain, masked;
  // Chooses which value field is created first: true creates plain first (User PIN), false creates
  // masked first (SO PIN). The sizer order is plain then masked either way.
  bool plainFirst;
  // rating is the strength value; strengthLabel is its "Strength:" caption, which is kAnyId on the
  // User page.
  NamedId strengthLabel, rating, showCharacters, useDefault;
  wxString useDefaultText;
  wxString attributesText;
  NamedId errorLimit, minLength, maxLength, letters, uppercase, lowercase, numbers, symbols, note;
  wxString noteText;
  // True makes valueGrid's control column growable, so the User PIN field stretches; on the SO
  // page that column keeps its natural width.
  bool valueColumnGrows;
};

namespace {

// wxSP_WRAP makes stepping past one end jump to the other: an error limit of 8 becomes 1 after one
// more up-arrow.
const long kSpinStyle = wxSP_ARROW_KEYS | wxSP_WRAP;

PinPageSpec UserPinSpec() {
  return PinPageSpec{SETTINGS_ID(ID_PNL_USER_PIN),
                     SETTINGS_ID(ID_PNL_USER_PIN_DESC),
                     SETTINGS_ID(ID_LBL_USER_PIN_SETTINGS_DESC),
                     _("Customize User PIN Settings"),
                     SETTINGS_ID(ID_LBL_USER_PIN_TYPE),
                     _("User PIN Type:"),
                     SETTINGS_ID(ID_CBX_USER_PIN_TYPE),
                     SETTINGS_ID(ID_LIN_USER_PIN_TYPE_VALUE),
                     SETTINGS_ID(ID_PNL_USER_PIN_TYPE_DESC),
                     SETTINGS_ID(ID_LBL_USER_PIN_TYPE_DESC),
                     _("User PIN will be automatically set to default value upon initialization."),
                     _("User PIN Value:"),
                     SETTINGS_ID(ID_TXT_DEF_USER_PIN_CHAR),
                     SETTINGS_ID(ID_TXT_DEF_USER_PIN),
                     true,
                     kAnyId,
                     SETTINGS_ID(ID_LBL_USER_PIN_STR),
                     SETTINGS_ID(ID_CHK_SHOW_DEFAULT_USER_PIN_CHAR),
                     SETTINGS_ID(ID_CHK_USE_VEXA_DEFAULT_USER_PIN),
                     _("Use Vexa default User PIN value"),
                     _("User PIN Attributes"),
                     SETTINGS_ID(ID_SPN_USER_PIN_ERROR_LIMIT),
                     SETTINGS_ID(ID_SPN_USER_PIN_MIN_LEN),
                     SETTINGS_ID(ID_SPN_USER_PIN_MAX_LEN),
                     SETTINGS_ID(ID_CHK_RANDOM_USER_PIN_LETTERS),
                     SETTINGS_ID(ID_CHK_RANDOM_USER_PIN_UPPERCASE),
                     SETTINGS_ID(ID_CHK_RANDOM_USER_PIN_LOWERCASE),
                     SETTINGS_ID(ID_CHK_RANDOM_USER_PIN_NUMBERS),
                     SETTINGS_ID(ID_CHK_RANDOM_USER_PIN_SYMBOLS),
                     SETTINGS_ID(ID_STATICTEXT6),
                     _("Please input a valid User PIN value."),
                     true};
}

// The band text, type caption and separator get kAnyId here, so they carry wxID_ANY and the window
// name "wxID_ANY".
PinPageSpec SoPinSpec() {
  return PinPageSpec{SETTINGS_ID(ID_PNL_SO_PIN),
                     SETTINGS_ID(ID_PNL_SO_PIN_DESC),
                     kAnyId,
                     _("Customize SO PIN Settings"),
                     kAnyId,
                     _("SO PIN Type:"),
                     SETTINGS_ID(ID_CBX_SO_PIN_TYPE),
                     kAnyId,
                     SETTINGS_ID(ID_PANEL11),
                     SETTINGS_ID(ID_LBL_SO_PIN_TYPE_DESC),
                     _("SO PIN will be automatically set to default value upon initialization."),
                     _("SO PIN Value:"),
                     SETTINGS_ID(ID_TEXTCTRL1),
                     SETTINGS_ID(ID_TEXTCTRL10),
                     false,
                     SETTINGS_ID(ID_STATICTEXT32),
                     SETTINGS_ID(ID_STATICTEXT33),
                     SETTINGS_ID(ID_CHK_SHOW_DEFAULT_SO_PIN_CHAR),
                     SETTINGS_ID(ID_CHK_USE_VEXA_DEFAULT_SO_PIN),
                     _("Use Vexa default SO PIN value"),
                     _("SO PIN Attributes"),
                     SETTINGS_ID(ID_SPN_SO_PIN_ERROR_LIMIT),
                     SETTINGS_ID(ID_SPN_SO_PIN_MIN_LEN),
                     SETTINGS_ID(ID_SPN_SO_PIN_MAX_LEN),
                     SETTINGS_ID(ID_CHK_RANDOM_SO_PIN_LETTERS),
                     SETTINGS_ID(ID_CHK_RANDOM_SO_PIN_UPPERCASE),
                     SETTINGS_ID(ID_CHK_RANDOM_SO_PIN_LOWERCASE),
                     SETTINGS_ID(ID_CHK_RANDOM_SO_PIN_NUMBERS),
                     SETTINGS_ID(ID_CHK_RANDOM_SO_PIN_SYMBOLS),
                     SETTINGS_ID(ID_STATICTEXT7),
                     _("Please input a valid SO PIN value."),
                     false};
}

// Typing is capped at 8 characters, the top of the 4 to 8 range the length spins allow.
wxTextCtrl* PinField(wxWindow* parent, NamedId id, long style) {
  auto* field = new wxTextCtrl(parent, id.id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style,
                               wxDefaultValidator, id.name);
  field->SetMaxLength(8);
  return field;
}

// A right-aligned caption and its spin control, side by side.
void AddSpinRow(wxFlexGridSizer* grid, wxWindow* parent, const wxString& caption, wxSpinCtrl* spin) {
  // The grids passed here have two columns, so each call fills exactly one row.
  grid->Add(Text(parent, kAnyId, caption, wxALIGN_RIGHT), 1, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
  grid->Add(spin, 1, wxALL | wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL, 5);
}

}  // namespace

// ---------------------------------------------------------------------------
// Token Settings

wxPanel* SettingsDlg::BuildTokenSettingsPage() {
  // Only the page is returned; the label field, check boxes and spin built below are kept in no
  // member.
  auto* page = new wxPanel(m_nbSettings, ID_PNL_TOKEN_SETTINGS, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                           "ID_PNL_TOKEN_SETTINGS");
  // Four rows in one column; row 3, the error text, takes the spare height, and its bottom
  // alignment keeps the text at the page's foot.
  auto* grid = new wxFlexGridSizer(4, 1, 0, 0);
  grid->AddGrowableCol(0);
  grid->AddGrowableRow(3);
  grid->Add(Band(page, SETTINGS_ID(ID_PNL_TOKEN_SETTINGS_DESC), SETTINGS_ID(ID_TOKEN_SETTINGS_LBL),
                 _("Customize general token settings")),
            1, wxALL | wxEXPAND, 5);

  auto* labelBox = new wxStaticBoxSizer(wxVERTICAL, page, _("Token Label"));
  // The default label a token gets: a value, not a text to translate.
  auto* label = new wxTextCtrl(page, ID_TXT_TOKEN_LABEL, "Vexa Card OS 5", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_TXT_TOKEN_LABEL");
  // The label is capped at 32 typed characters and built disabled, while the default-label box
  // below starts checked.
  label->SetMaxLength(32);
  label->Disable();
  labelBox->Add(label, 0, wxBOTTOM | wxEXPAND, 7);
  labelBox->Add(CheckBox(page, SETTINGS_ID(ID_CHK_TOKEN_LABEL_WITH_SN), _("Append Card Serial Number to Label")), 0,
                wxBOTTOM | wxALIGN_LEFT, 7);
  labelBox->Add(CheckBox(page, SETTINGS_ID(ID_CHK_DEFAULT_TOKEN_LABEL), _("Use Vexa Default Token Label"), true), 0,
                wxBOTTOM | wxALIGN_LEFT, 7);
  grid->Add(labelBox, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);

  auto* keyPairsBox = new wxStaticBoxSizer(wxHORIZONTAL, page, _("Token Key Pairs"));
  auto* keyPairs = new wxFlexGridSizer(0, 2, 0, 0);
  keyPairs->Add(Text(page, kAnyId, _("Maximum RSA Key Pairs:")), 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // Maximum key pairs run from 1 to 10, starting at 1; with wrapping, one step up from 10 gives 1.
  keyPairs->Add(Spin(page, SETTINGS_ID(ID_SPN_MAX_KEY_PAIRS), 1, 10, 1, kSpinStyle), 1,
                wxALL | wxALIGN_CENTER_VERTICAL, 5);
  keyPairsBox->Add(keyPairs, 1, wxALIGN_CENTER_VERTICAL, 0);
  grid->Add(keyPairsBox, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);

  // The error text is red italic and is visible from the start.
  wxStaticText* invalid = Text(page, SETTINGS_ID(ID_STATICTEXT1), _("Invalid token label."), wxALIGN_CENTRE);
  invalid->SetForegroundColour(wxColour(255, 0, 0));
  SetItalic(invalid);
  grid->Add(invalid, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_BOTTOM, 5);

  page->SetSizer(grid);
  grid->Fit(page);
  grid->SetSizeHints(page);
  return page;
}

void SettingsDlg::OnChkTokenLabelWithSnClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkDefaultTokenLabelClick(wxCommandEvent& /*event*/) {}

// ---------------------------------------------------------------------------
// PIN policy pages

wxPanel* SettingsDlg::BuildUserPinPage() {
  BuildPinPage(UserPinSpec(), m_userPin);
  return m_userPin.page;
}

wxPanel* SettingsDlg::BuildSoPinPage() {
  BuildPinPage(SoPinSpec(), m_soPin);
  return m_soPin.page;
}

// Fills c with a one-column grid of five rows: the header band, the value box, the attributes, the
// randomization box and the note. Row 4, the note, takes the spare height. The page is parented to
// m_nbSettings and not added to it here.
void SettingsDlg::BuildPinPage(const PinPageSpec& spec, PinPage& c) {
  c.page = new wxPanel(m_nbSettings, spec.page.id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                       spec.page.name);
  wxPanel* page = c.page;
  auto* column = new wxFlexGridSizer(5, 1, 0, 0);
  column->AddGrowableCol(0);
  column->AddGrowableRow(4);
  const int groupFlags = wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND;

  // Row 1: the header band.
  column->Add(Band(page, spec.band, spec.bandLabel, spec.bandText), 1, wxALL | wxEXPAND, 5);

  // Row 2: type, description and value.
  auto* valueBox = new wxStaticBoxSizer(wxVERTICAL, page, wxEmptyString);
  auto* typeLine = new wxBoxSizer(wxHORIZONTAL);
  typeLine->Add(Text(page, spec.typeLabel, spec.typeText), 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  // The choice order is 0 Default Value, 1 Manual Input, 2 Randomly Generated; the first is
  // selected at build.
  c.type = new wxChoice(page, spec.type.id, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                        spec.type.name);
  c.type->Append(_("Default Value"));
  c.type->Append(_("Manual Input"));
  c.type->Append(_("Randomly Generated"));
  c.type->SetSelection(0);
  typeLine->Add(c.type, 1, wxALIGN_CENTER_VERTICAL, 0);
  valueBox->Add(typeLine, 0, wxBOTTOM | wxEXPAND, 7);
  valueBox->Add(new wxStaticLine(page, spec.line.id, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL,
                                 spec.line.name),
                0, wxBOTTOM | wxEXPAND, 7);
  // Band writes its text control here only when a pointer is passed, which lets the description be
  // set italic.
  wxStaticText* typeDescription = nullptr;
  valueBox->Add(Band(page, spec.typeBand, spec.typeBandLabel, spec.typeBandText, &typeDescription), 0,
                wxBOTTOM | wxEXPAND, 7);
  SetItalic(typeDescription);

  // Two columns, captions on the left and controls on the right; the AddSpacer(0) calls fill the
  // caption cell so both check boxes line up under the field.
  c.valueGrid = new wxFlexGridSizer(0, 2, 0, 0);
  if (spec.valueColumnGrows) c.valueGrid->AddGrowableCol(1);
  c.valueGrid->Add(Text(page, kAnyId, spec.valueText), 0, wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 7);
  c.valueLine = new wxBoxSizer(wxHORIZONTAL);
  c.fieldStack = new wxBoxSizer(wxVERTICAL);
  // Both fields share one cell; only one is ever shown.
  if (spec.plainFirst) c.plain = PinField(page, spec.plain, 0);
  c.masked = PinField(page, spec.masked, wxTE_PASSWORD);
  if (!spec.plainFirst) c.plain = PinField(page, spec.plain, 0);
  // The masked field shows at build, matching the show-characters box, which starts unchecked.
  c.plain->Hide();
  c.fieldStack->Add(c.plain, 0, wxEXPAND, 0);
  c.fieldStack->Add(c.masked, 0, wxEXPAND, 0);
  c.valueLine->Add(c.fieldStack, 1, wxALIGN_CENTER_VERTICAL, 0);
  // TRANSLATORS: followed by a strength rating, which stays in English.
  c.valueLine->Add(Text(page, spec.strengthLabel, _("Strength:")), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 7);
  // The rating starts as "WEAK", bold and underlined.
  c.rating = Text(page, spec.rating, _("WEAK"));
  wxFont ratingFont = c.rating->GetFont();
  ratingFont.SetWeight(wxFONTWEIGHT_BOLD);
  ratingFont.SetUnderlined(true);
  c.rating->SetFont(ratingFont);
  c.valueLine->Add(c.rating, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
  c.valueGrid->Add(c.valueLine, 1, wxBOTTOM | wxEXPAND, 7);
  c.valueGrid->AddSpacer(0);
  c.showCharacters = CheckBox(page, spec.showCharacters, _("Show characters"));
  c.valueGrid->Add(c.showCharacters, 0, wxBOTTOM | wxALIGN_LEFT, 7);
  c.valueGrid->AddSpacer(0);
  c.useDefault = CheckBox(page, spec.useDefault, spec.useDefaultText);
  c.valueGrid->Add(c.useDefault, 0, wxBOTTOM | wxALIGN_LEFT, 7);
  valueBox->Add(c.valueGrid, 0, wxEXPAND, 0);
  column->Add(valueBox, 1, groupFlags, 5);

  // Row 3: attributes.
  auto* attributesBox = new wxStaticBoxSizer(wxHORIZONTAL, page, spec.attributesText);
  auto* errorGrid = new wxFlexGridSizer(0, 2, 0, 0);
  // The error limit runs from 1 to 8 and starts at 8; the minimum and maximum length both run from
  // 4 to 8 and start at 4 and 8.
  AddSpinRow(errorGrid, page, _("Error Limit:"), Spin(page, spec.errorLimit, 1, 8, 8, kSpinStyle));
  attributesBox->Add(errorGrid, 0, wxALIGN_TOP, 0);
  // Two rows, one per length spin, placed 20 pixels to the right of the error-limit grid.
  auto* lengthGrid = new wxFlexGridSizer(2, 2, 0, 0);
  AddSpinRow(lengthGrid, page, _("Minimum Length:"), Spin(page, spec.minLength, 4, 8, 4, kSpinStyle));
  AddSpinRow(lengthGrid, page, _("Maximum Length:"), Spin(page, spec.maxLength, 4, 8, 8, kSpinStyle));
  attributesBox->Add(lengthGrid, 0, wxLEFT | wxALIGN_TOP, 20);
  column->Add(attributesBox, 1, groupFlags, 5);

  // Row 4: what random PINs are made of.
  auto* randomBox = new wxStaticBoxSizer(wxHORIZONTAL, page, _("Randomization Settings"));
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(CheckBox(page, spec.letters, _("Use Letters")), 0, wxBOTTOM | wxALIGN_LEFT, 7);
  auto* cases = new wxFlexGridSizer(2, 2, 0, 0);
  // The 10 by 10 spacers indent the case boxes under Use Letters.
  cases->Add(10, 10, 0, 0, 0);
  cases->Add(CheckBox(page, spec.uppercase, _("Uppercase")), 0, wxBOTTOM | wxALIGN_LEFT, 7);
  cases->Add(10, 10, 0, 0, 0);
  cases->Add(CheckBox(page, spec.lowercase, _("Lowercase")), 0, wxBOTTOM | wxALIGN_LEFT, 7);
  left->Add(cases, 0, 0, 0);
  randomBox->Add(left, 1, wxALIGN_TOP, 0);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(CheckBox(page, spec.numbers, _("Use Numbers")), 0, wxBOTTOM | wxALIGN_LEFT, 7);
  right->Add(CheckBox(page, spec.symbols, _("Use Symbols")), 0, wxBOTTOM | wxALIGN_LEFT, 7);
  randomBox->Add(right, 1, wxALIGN_TOP, 0);
  column->Add(randomBox, 1, groupFlags, 5);

  // Row 5: the note, at the bottom of the growing row.
  wxStaticText* note = Text(page, spec.note, spec.noteText, wxALIGN_CENTRE);
  note->SetForegroundColour(wxColour(255, 0, 0));
  SetItalic(note);
  // Added last, in the growing row and bottom-aligned, so the red note sits at the page's foot.
  column->Add(note, 1, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_BOTTOM, 5);

  page->SetSizer(column);
  column->Fit(page);
  column->SetSizeHints(page);
}

// The box's new value picks the direction. Checked moves the text from masked to plain, hides
// masked and shows plain; unchecked does the reverse. For example, "1234" typed into the masked
// field and then the box checked gives "1234" in the visible plain field.
void SettingsDlg::ShowCharacters(PinPage& c) {
  wxTextCtrl* from = c.showCharacters->GetValue() ? c.masked : c.plain;
  wxTextCtrl* to = c.showCharacters->GetValue() ? c.plain : c.masked;
  const wxString text = from->GetValue();
  from->Hide();
  to->ChangeValue(text);  // no text-changed event
  to->Show();
  // The three sizers are laid out from the inside out so the shown field takes over the shared
  // cell.
  c.fieldStack->Layout();
  c.valueLine->Layout();
  c.valueGrid->Layout();
  // With the use-default box checked, both fields end up disabled and focus is not moved;
  // otherwise the caret goes to the end of the shown field and that field takes focus.
  if (c.useDefault->GetValue()) {
    c.plain->Disable();
    c.masked->Disable();
    return;
  }
  to->SetInsertionPointEnd();
  to->SetFocus();
}

// Delegates to tolmar::settingsdlg::GetPasswordStrength; the dialog's own state plays no part.
wxString SettingsDlg::GetPasswordStrength(const wxString& pin) const {
  return tolmar::settingsdlg::GetPasswordStrength(pin);
}

// The settings model is the only argument, so none of the page's controls is read.
void SettingsDlg::SaveUserPinSettings() { tolmar::settingsdlg::SaveUserPinSettings(*m_pSettings); }

void SettingsDlg::SaveSoPinSettings() { tolmar::settingsdlg::SaveSoPinSettings(*m_pSettings); }

void SettingsDlg::SetUserPinSettingsTab() {}

void SettingsDlg::SetSoPinSettingsTab() {}

// Both show-characters boxes run the same ShowCharacters, each with its own page's controls.
void SettingsDlg::OnCbxShowDefaultUserPinValueClick(wxCommandEvent& /*event*/) { ShowCharacters(m_userPin); }
void SettingsDlg::OnChkShowDefaultSoPinClick(wxCommandEvent& /*event*/) { ShowCharacters(m_soPin); }

// The pages' other controls do nothing yet.
void SettingsDlg::OnCbxUserPinTypeSelect(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnTxtDefaultUserPinValueCharText(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnTxtDefaultUserPinValueText(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnCbxUseVexaDefaultUserPinClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomUserPinUseLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomUserPinUseUcLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomUserPinUseLcLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomUserPinUseNumbersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomUserPinUseSymbolsClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnCbxSoPinTypeSelect(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnTxtDefaultSoPinValueCharText(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnTxtDefaultSoPinValueText(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkUseVexaDefaultSoPinClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomSoPinUseLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomSoPinUseUcLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomSoPinUseLcLettersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomSoPinUseNumbersClick(wxCommandEvent& /*event*/) {}
void SettingsDlg::OnChkRandomSoPinUseSymbolsClick(wxCommandEvent& /*event*/) {}
