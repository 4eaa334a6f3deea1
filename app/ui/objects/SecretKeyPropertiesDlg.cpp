/*
 * Runs the modal form that collects a secret key's label, key ID, key type, value source and usage
 * flags, both for a new key and for editing an existing one. The constructor copies the given
 * record into m_skInfo and keeps the other key IDs as a pointer; OnInit then fills the fields from
 * m_skInfo in edit mode, locking type, value and the modifiable flag, or with defaults in add
 * mode. Text and spin handlers keep the key ID and its length in step through sk helpers, putting
 * off edits of the key ID field with CallAfter. Accepting reads the fields into an sk::FormInput,
 * has sk::Accept judge it, and ends the modal loop with wxID_OK only on acceptance; closing ends
 * it with wxID_NO.
 */
#include "SecretKeyPropertiesDlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

#include "DialogKeys.h"
#include "HexTextCtrl.h"
#include "TolmarFunction.h"

namespace sk = tolmar::skform;

const long SecretKeyPropertiesDlg::ID_TXT_KEY_LABEL = wxNewId();
const long SecretKeyPropertiesDlg::ID_TEXTCTRL_KEYIDLEN = wxNewId();
const long SecretKeyPropertiesDlg::ID_SPINBUTTON_KEYIDLEN = wxNewId();
const long SecretKeyPropertiesDlg::ID_TEXTCTRL_KEYID = wxNewId();
const long SecretKeyPropertiesDlg::ID_BTN_RANDOMIZE = wxNewId();
const long SecretKeyPropertiesDlg::ID_CBX_KEY_TYPE = wxNewId();
const long SecretKeyPropertiesDlg::ID_RAD_SET_VALUE = wxNewId();
const long SecretKeyPropertiesDlg::ID_RAD_RANDOMLY_GENERATED = wxNewId();
const long SecretKeyPropertiesDlg::ID_TXT_KEY_VAL = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_MODIFIABLE = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_DERIVE = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_ENCRYPT = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_DECRYPT = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_WRAP = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_UNWRAP = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_SIGN = wxNewId();
const long SecretKeyPropertiesDlg::ID_CHK_VERIFY = wxNewId();
const long SecretKeyPropertiesDlg::ID_STATICTEXT1 = wxNewId();
const long SecretKeyPropertiesDlg::ID_STATICLINE1 = wxNewId();
const long SecretKeyPropertiesDlg::ID_BTN_ADD_OR_EDIT = wxNewId();
const long SecretKeyPropertiesDlg::ID_BTN_CLEAR = wxNewId();
const long SecretKeyPropertiesDlg::ID_BTN_DEFAULT = wxNewId();

namespace {

// The label a new key starts with; a name, not looked up in the catalogue.
const char kDefaultKeyLabel[] = "Created by PIRELL";

// Every flag box starts unchecked; OnInit sets the real values.
wxCheckBox* NewCheckBox(wxWindow* parent, long id, const wxString& label, const char* name) {
  auto* box = new wxCheckBox(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name);
  box->SetValue(false);
  return box;
}

// A button that is disabled while its action runs, also when the action
// ends the modal loop.
template <typename Action>
void WhileDisabled(wxButton* button, Action action) {
  button->Disable();
  action();
  button->Enable();
}

}  // namespace

// keyIds is kept as a pointer with its count, not copied, so the array must outlive the form; it
// goes to sk::Accept when the form is accepted.
SecretKeyPropertiesDlg::SecretKeyPropertiesDlg(wxWindow* parent, int id, const wxString& name,
                                               wxString /*currentKeyId*/, int index, const wxString* keyIds,
                                               unsigned long count, bool editMode, const CK_VEXA_SK_INFO& key)
    : m_intIndex(index), m_pKeyIds(keyIds), m_ulKeyIdCount(count) {
  // Controls are built first; the record is only copied here, and the fields are filled from it in
  // OnInit.
  renderGui(parent);
  SetId(id);
  SetName(name);
  SetTitle(wxString::Format("%s - %s", "Quenta Manager", _("Secret Key Properties")));
  m_bIsEdit = editMode;
  // Field by field copy of the record; OnInit reads it in edit mode and sk::Accept receives
  // m_skInfo on accepting.
  m_skInfo.label = key.label;
  m_skInfo.keyId = key.keyId;
  m_skInfo.keyIdLen = key.keyIdLen;
  m_skInfo.keyType = key.keyType;
  m_skInfo.keyValueLen = key.keyValueLen;
  m_skInfo.modifiable = key.modifiable;
  m_skInfo.derive = key.derive;
  m_skInfo.encrypt = key.encrypt;
  m_skInfo.decrypt = key.decrypt;
  m_skInfo.sign = key.sign;
  m_skInfo.verify = key.verify;
  m_skInfo.wrap = key.wrap;
  m_skInfo.unwrap = key.unwrap;
}

// A form destroyed while still modal ends its loop with wxID_IGNORE, so the caller's ShowModal
// returns.
SecretKeyPropertiesDlg::~SecretKeyPropertiesDlg() {
  if (IsModal()) EndModal(wxID_IGNORE);
}

void SecretKeyPropertiesDlg::renderGui(wxWindow* parent) {
  // Two-step creation: the window is made on the already built object, with caption, system menu
  // and close box but no resize border.
  Create(parent, wxID_ANY, _("Secret Key Properties"), wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "wxID_ANY");
  auto* column = new wxFlexGridSizer(0, 1, 0, 0);
  column->AddGrowableCol(0);
  // The 420-pixel spacers here and further down hold the column's minimum width.
  column->Add(420, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);

  auto* labelBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Key Label"));
  // A value written to the card (one byte per character), not a text to translate.
  m_txtKeyLabel = new wxTextCtrl(this, ID_TXT_KEY_LABEL, "Created by TOLMAR", wxDefaultPosition, wxDefaultSize,
                                 0, wxDefaultValidator, "ID_TXT_KEY_LABEL");
  // kMaxLabelChars caps the typed length; the content rules are checked by sk::CheckKeyLabel on
  // each change.
  m_txtKeyLabel->SetMaxLength(kMaxLabelChars);
  labelBox->Add(m_txtKeyLabel, 1, wxALL | wxEXPAND, 5);
  column->Add(labelBox, 1, wxALL | wxEXPAND, 5);

  auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
  grid->AddGrowableCol(0);

  auto* lengthBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Key ID Length"));
  // Read-only: the length changes only through the spin button or the key ID handlers.
  m_txtKeyIdLen = new wxTextCtrl(this, ID_TEXTCTRL_KEYIDLEN, "32", wxDefaultPosition, wxSize(40, -1),
                                 wxTE_READONLY, wxDefaultValidator, "ID_TEXTCTRL_KEYIDLEN");
  m_txtKeyIdLen->SetMaxLength(2);
  m_txtKeyIdLen->SetBackgroundColour(wxColour(255, 255, 255));
  lengthBox->Add(m_txtKeyIdLen, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_spnKeyIdLen = new wxSpinButton(this, ID_SPINBUTTON_KEYIDLEN, wxDefaultPosition, wxSize(-1, 5),
                                   wxSP_VERTICAL | wxSP_ARROW_KEYS, "ID_SPINBUTTON_KEYIDLEN");
  // The spin runs from 1 to kMaxKeyIdLength bytes and starts at the maximum, the length Randomize
  // uses for a new key ID.
  m_spnKeyIdLen->SetRange(1, sk::kMaxKeyIdLength);
  m_spnKeyIdLen->SetValue(sk::kMaxKeyIdLength);
  lengthBox->Add(m_spnKeyIdLen, 0, wxALL | wxEXPAND, 5);
  grid->Add(lengthBox, 1, wxALL | wxEXPAND, 5);

  auto* idBox = new wxStaticBoxSizer(wxVERTICAL, this, _("Key ID (Maximum of 32 Bytes)"));
  // Hex key ID wrapped over several lines; its text events keep the length field in step.
  m_txtKeyId = new HexTextCtrl(this, ID_TEXTCTRL_KEYID, wxEmptyString, wxDefaultPosition, wxSize(411, 50),
                               wxTE_MULTILINE | wxTE_WORDWRAP, wxDefaultValidator, "ID_TEXTCTRL_KEYID");
  idBox->Add(m_txtKeyId, 1, wxALL | wxEXPAND, 5);
  idBox->Add(-1, 3, 0, 0, 0);
  m_btnRandomize = new wxButton(this, ID_BTN_RANDOMIZE, _("Randomize"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BTN_RANDOMIZE");
  idBox->Add(m_btnRandomize, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  grid->Add(idBox, 1, wxALL | wxEXPAND, 5);

  auto* typeBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Key Type"));
  m_cbxKeyType = new wxChoice(this, ID_CBX_KEY_TYPE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                              wxDefaultValidator, "ID_CBX_KEY_TYPE");
  // Entries are appended in index order, so a selection index is what sk::KeyTypeAt and
  // sk::KeyTypeSelection take.
  for (int i = 0; i < sk::kKeyTypeCount; ++i) m_cbxKeyType->Append(sk::KeyTypeText(i));
  // Some ports leave a filled choice without a selection: the first entry is
  // what the form starts with.
  if (m_cbxKeyType->GetSelection() == wxNOT_FOUND) m_cbxKeyType->SetSelection(0);
  typeBox->Add(m_cbxKeyType, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  grid->Add(typeBox, 1, wxALL | wxEXPAND, 5);

  auto* valueBox = new wxStaticBoxSizer(wxVERTICAL, this, _("Key Value"));
  auto* radios = new wxBoxSizer(wxHORIZONTAL);
  // wxRB_GROUP starts the group the next two buttons join; Randomly Generated is the checked one
  // at first.
  m_radSetValue = new wxRadioButton(this, ID_RAD_SET_VALUE, _("Set Value"), wxDefaultPosition, wxDefaultSize,
                                    wxRB_GROUP, wxDefaultValidator, "ID_RAD_SET_VALUE");
  radios->Add(m_radSetValue, 1, wxALL, 5);
  m_radRandomlyGenerated = new wxRadioButton(this, ID_RAD_RANDOMLY_GENERATED, _("Randomly Generated"),
                                             wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                             "ID_RAD_RANDOMLY_GENERATED");
  m_radRandomlyGenerated->SetValue(true);
  radios->Add(m_radRandomlyGenerated, 1, wxALL, 5);
  // The toolkit keeps one button of a group checked: edit mode checks this
  // hidden third one, so that both choices show unchecked.
  m_radNoValueSource = new wxRadioButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "ID_RAD_NO_VALUE_SOURCE");
  m_radNoValueSource->Hide();
  valueBox->Add(radios, 0, wxEXPAND, 0);
  valueBox->Add(-1, 3, 0, 0, 0);
  // Hex key value; its maximum length follows the key type through SetKeyValueLimit.
  m_txtKeyVal = new HexTextCtrl(this, ID_TXT_KEY_VAL, wxEmptyString, wxDefaultPosition, wxSize(411, 50),
                                wxTE_NO_VSCROLL, wxDefaultValidator, "ID_TXT_KEY_VAL");
  valueBox->Add(m_txtKeyVal, 1, wxALL | wxEXPAND, 5);
  grid->Add(valueBox, 1, wxALL | wxEXPAND, 5);
  column->Add(grid, 1, wxALL | wxEXPAND, 5);

  auto* attributesBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Key Attributes"));
  // Two rows of four columns, all growable with equal weight.
  auto* flags = new wxFlexGridSizer(2, 4, 0, 0);
  for (int c = 0; c < 4; ++c) flags->AddGrowableCol(c, 1);
  // TRANSLATORS: attributes of a secret key (what the key may be used for), check boxes.
  m_chkModifiable = NewCheckBox(this, ID_CHK_MODIFIABLE, _("Modifiable"), "ID_CHK_MODIFIABLE");
  m_chkDerive = NewCheckBox(this, ID_CHK_DERIVE, _("Derive"), "ID_CHK_DERIVE");
  m_chkEncrypt = NewCheckBox(this, ID_CHK_ENCRYPT, _("Encrypt"), "ID_CHK_ENCRYPT");
  m_chkDecrypt = NewCheckBox(this, ID_CHK_DECRYPT, _("Decrypt"), "ID_CHK_DECRYPT");
  m_chkWrap = NewCheckBox(this, ID_CHK_WRAP, _("Wrap"), "ID_CHK_WRAP");
  m_chkUnwrap = NewCheckBox(this, ID_CHK_UNWRAP, _("Unwrap"), "ID_CHK_UNWRAP");
  m_chkSign = NewCheckBox(this, ID_CHK_SIGN, _("Sign"), "ID_CHK_SIGN");
  m_chkVerify = NewCheckBox(this, ID_CHK_VERIFY, _("Verify"), "ID_CHK_VERIFY");
  // Row by row: the first of each pair above the second.
  for (wxCheckBox* box : {m_chkModifiable, m_chkEncrypt, m_chkWrap, m_chkSign, m_chkDerive, m_chkDecrypt,
                          m_chkUnwrap, m_chkVerify})
    flags->Add(box, 1, wxALL | wxEXPAND, 5);
  attributesBox->Add(flags, 1, wxEXPAND, 0);
  column->Add(attributesBox, 1, wxALL | wxEXPAND, 5);

  column->Add(420, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);
  // Red status line for the verdicts of label checks and of accepting; fixed width so a long
  // message does not resize the form.
  m_lblStatus = new wxStaticText(this, ID_STATICTEXT1, wxEmptyString, wxDefaultPosition, wxSize(600, -1),
                                 wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE, "ID_STATICTEXT1");
  m_lblStatus->SetForegroundColour(wxColour(255, 0, 0));
  column->Add(m_lblStatus, 1, wxLEFT | wxRIGHT | wxEXPAND, 10);
  column->Add(new wxStaticLine(this, ID_STATICLINE1, wxDefaultPosition, wxSize(10, -1), wxLI_HORIZONTAL,
                               "ID_STATICLINE1"),
              1, wxEXPAND, 0);
  column->Add(420, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_btnAddOrEdit = new wxButton(this, ID_BTN_ADD_OR_EDIT, _("Add"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BTN_ADD_OR_EDIT");
  // TRANSLATORS: buttons: empty the fields; restore the default values.
  m_btnClear = new wxButton(this, ID_BTN_CLEAR, _("Clear"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BTN_CLEAR");
  m_btnDefault = new wxButton(this, ID_BTN_DEFAULT, _("Default"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "ID_BTN_DEFAULT");
  for (wxButton* button : {m_btnAddOrEdit, m_btnClear, m_btnDefault}) buttons->Add(button, 0, wxLEFT | wxRIGHT, 5);
  column->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  column->Add(420, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);

  // The form is fitted to its contents, that size made the minimum, then centred on the parent.
  SetSizer(column);
  column->Fit(this);
  column->SetSizeHints(this);
  CentreOnParent();

  // Handlers are bound after every control exists, so the values set while building reach none of
  // them.
  Bind(wxEVT_TEXT, &SecretKeyPropertiesDlg::OnUpdateKeyLabelText, this, ID_TXT_KEY_LABEL);
  Bind(wxEVT_TEXT, &SecretKeyPropertiesDlg::OnUpdateKeyIdText, this, ID_TEXTCTRL_KEYID);
  Bind(wxEVT_SPIN, &SecretKeyPropertiesDlg::OnSpnKeyIdLenChange, this, ID_SPINBUTTON_KEYIDLEN);
  Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnBtnRandomizeClick, this, ID_BTN_RANDOMIZE);
  Bind(wxEVT_CHOICE, &SecretKeyPropertiesDlg::OnCbxKeyTypeSelect, this, ID_CBX_KEY_TYPE);
  Bind(wxEVT_RADIOBUTTON, &SecretKeyPropertiesDlg::OnRadSetValueSelect, this, ID_RAD_SET_VALUE);
  Bind(wxEVT_RADIOBUTTON, &SecretKeyPropertiesDlg::OnRadRandomlyGeneratedSelect, this, ID_RAD_RANDOMLY_GENERATED);
  Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnBtnAddOrEditClick, this, ID_BTN_ADD_OR_EDIT);
  Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnBtnClearClick, this, ID_BTN_CLEAR);
  Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnBtnDefaultClick, this, ID_BTN_DEFAULT);
  Bind(wxEVT_INIT_DIALOG, &SecretKeyPropertiesDlg::OnInit, this);
  Bind(wxEVT_CLOSE_WINDOW, &SecretKeyPropertiesDlg::OnClose, this);
  CloseOnEscape(*this);
}

void SecretKeyPropertiesDlg::OnInit(wxInitDialogEvent& /*event*/) {
  // In edit mode the stored values are shown and the type, value source, value and modifiable flag
  // are locked.
  if (m_bIsEdit) {
    // ChangeValue raises no text event, so the label check does not run before the user edits.
    m_txtKeyLabel->ChangeValue(m_skInfo.label);
    // SetValue raises the text event, so OnUpdateKeyIdText first derives the length from the text;
    // spin and length field are then set from the record's keyIdLen.
    m_txtKeyId->SetValue(m_skInfo.keyId);
    m_spnKeyIdLen->SetValue(static_cast<int>(m_skInfo.keyIdLen));
    m_txtKeyIdLen->SetValue(wxString::Format("%d", static_cast<int>(m_skInfo.keyIdLen)));
    // The record's type and value length are mapped to a choice index, with the current selection
    // passed along.
    const int selection = sk::KeyTypeSelection(m_skInfo.keyType, m_skInfo.keyValueLen, m_cbxKeyType->GetSelection());
    m_cbxKeyType->SetSelection(selection);
    m_cbxKeyType->Disable();
    m_radNoValueSource->SetValue(true);
    m_radSetValue->Disable();
    m_radRandomlyGenerated->Disable();
    // The key itself is never shown.
    m_txtKeyVal->SetValue(sk::createXXByteString(sk::KeyValueMaskGroups(m_skInfo.keyType, m_skInfo.keyValueLen)));
    m_txtKeyVal->Disable();
    m_chkModifiable->SetValue(m_skInfo.modifiable != CK_FALSE);
    m_chkModifiable->Disable();
    m_chkDerive->SetValue(m_skInfo.derive != CK_FALSE);
    m_chkEncrypt->SetValue(m_skInfo.encrypt != CK_FALSE);
    m_chkDecrypt->SetValue(m_skInfo.decrypt != CK_FALSE);
    m_chkSign->SetValue(m_skInfo.sign != CK_FALSE);
    m_chkVerify->SetValue(m_skInfo.verify != CK_FALSE);
    m_chkWrap->SetValue(m_skInfo.wrap != CK_FALSE);
    m_chkUnwrap->SetValue(m_skInfo.unwrap != CK_FALSE);
    m_btnAddOrEdit->SetLabel(_("Edit"));
  } else {
    // Add mode: default label, all eight flags checked, the value limit of the first type, a
    // random key ID at the spin's maximum length and the value left to be generated.
    m_txtKeyLabel->ChangeValue(kDefaultKeyLabel);
    m_txtKeyId->Enable();
    for (wxCheckBox* box : {m_chkModifiable, m_chkDerive, m_chkEncrypt, m_chkDecrypt, m_chkWrap, m_chkUnwrap,
                            m_chkSign, m_chkVerify})
      box->SetValue(true);
    // Set here because the first selection was made by program and raised no choice event.
    SetKeyValueLimit();
    Randomize();
    RandomlyGeneratedRoutine();
  }
  // Each button then does what its label says: the left one restores the
  // defaults, the right one accepts. Laid out again for the words they now
  // show, which in some languages differ in length.
  TolmarFunction::SwapButtonLabels(m_btnAddOrEdit, m_btnDefault);
  Layout();
}

void SecretKeyPropertiesDlg::OnClose(wxCloseEvent& /*event*/) {
  // Nothing is kept; the owner destroys the object.
  if (IsModal()) EndModal(wxID_NO);
}

// Runs on every label change, also those made by SetValue and Clear; the verdict's message
// replaces the status line.
void SecretKeyPropertiesDlg::OnUpdateKeyLabelText(wxCommandEvent& /*event*/) {
  const sk::LabelVerdict verdict = sk::CheckKeyLabel(m_txtKeyLabel->GetValue());
  SetStatus(verdict.message);
  if (!verdict.Accepted()) FocusField(sk::Field::Label, verdict.caret);
}

void SecretKeyPropertiesDlg::OnUpdateKeyIdText(wxCommandEvent& event) {
  // sk::SyncKeyId counts the bytes in the text and reports whether the field needs "00" appended
  // or a cut from some position.
  const sk::KeyIdSync sync = sk::SyncKeyId(m_txtKeyId->GetValue());
  // ChangeValue, so updating the length field raises no event of its own.
  m_txtKeyIdLen->ChangeValue(wxString::Format("%d", sync.length));
  m_spnKeyIdLen->SetValue(sync.length);
  // Nothing to mend: updating the length was all.
  if (!sync.appendZero && sync.cutFrom < 0) return;
  // On a cut the event is also passed on to further handlers.
  if (sync.cutFrom >= 0) event.Skip();
  // The toolkit sends this event from inside its own insertion or deletion
  // (typing, Backspace, a paste): changing the field's text there breaks
  // the toolkit's place in it. The field is mended once the edit is over.
  if (m_bKeyIdMendQueued) return;
  // The flag keeps the several events of one edit from queuing more than one mend.
  m_bKeyIdMendQueued = true;
  CallAfter(&SecretKeyPropertiesDlg::MendKeyId);
}

void SecretKeyPropertiesDlg::MendKeyId() {
  // Cleared first, so the text event the mend itself raises may queue a new one.
  m_bKeyIdMendQueued = false;
  // Counted again: the text may have changed since the event.
  const sk::KeyIdSync sync = sk::SyncKeyId(m_txtKeyId->GetValue());
  if (sync.appendZero) {
    // The field never stays empty; the append runs the text handler again.
    m_txtKeyId->AppendText("00");
  } else if (sync.cutFrom >= 0) {
    // Removes everything from cutFrom to the end of the text.
    m_txtKeyId->Remove(sync.cutFrom, m_txtKeyId->GetLastPosition());
  }
}

void SecretKeyPropertiesDlg::OnSpnKeyIdLenChange(wxSpinEvent& /*event*/) {
  // The length field is written from the spin and read back; text that fails to parse counts as
  // length 0.
  m_txtKeyIdLen->SetValue(wxString::Format("%d", m_spnKeyIdLen->GetValue()));
  long length = 0;
  if (!m_txtKeyIdLen->GetValue().ToLong(&length)) length = 0;
  // sk::SpinKeyId decides whether the key ID stays editable and gives either text to append or a
  // position to cut from; an append wins when both are set.
  const sk::KeyIdSpin spin = sk::SpinKeyId(m_txtKeyId->GetValue(), static_cast<int>(length));
  m_txtKeyId->SetEditable(spin.editable);
  if (!spin.append.empty())
    m_txtKeyId->AppendText(spin.append);
  else if (spin.cutFrom >= 0)
    m_txtKeyId->Remove(spin.cutFrom, m_txtKeyId->GetLastPosition());
  m_txtKeyId->SetInsertionPointEnd();
}

void SecretKeyPropertiesDlg::OnBtnRandomizeClick(wxCommandEvent& /*event*/) { Randomize(); }

void SecretKeyPropertiesDlg::Randomize() {
  // Set silently: the length field and spin button already show the length.
  m_txtKeyId->ChangeValue(sk::RandomKeyId(m_spnKeyIdLen->GetValue()));
  m_txtKeyId->SetFocus();
}

void SecretKeyPropertiesDlg::OnCbxKeyTypeSelect(wxCommandEvent& /*event*/) {
  // The limit is renewed for the new type first, then the value field is refilled or cleared for
  // the value source in force.
  SetKeyValueLimit();
  if (m_radSetValue->GetValue())
    SetValueRoutine();
  else
    RandomlyGeneratedRoutine();
}

void SecretKeyPropertiesDlg::SetKeyValueLimit() {
  // The limit is taken from the type entry at the choice's current selection.
  m_txtKeyVal->SetMaxLength(sk::KeyTypeAt(m_cbxKeyType->GetSelection()).limit);
}

void SecretKeyPropertiesDlg::OnRadSetValueSelect(wxCommandEvent& /*event*/) { SetValueRoutine(); }

void SecretKeyPropertiesDlg::SetValueRoutine() {
  // Zero bytes of the type's key length, caret at the start, ready to be typed over.
  const CK_ULONG length = sk::KeyTypeAt(m_cbxKeyType->GetSelection()).keyLength;
  m_txtKeyVal->SetValue(sk::createZeroesByteString(static_cast<int>(length)));
  m_txtKeyVal->SetInsertionPoint(0);
  m_txtKeyVal->Enable();
  m_txtKeyVal->SetFocus();
}

void SecretKeyPropertiesDlg::OnRadRandomlyGeneratedSelect(wxCommandEvent& /*event*/) { RandomlyGeneratedRoutine(); }

void SecretKeyPropertiesDlg::RandomlyGeneratedRoutine() {
  // The value is drawn only when the form is accepted.
  m_txtKeyVal->Clear();
  m_txtKeyVal->Disable();
}

void SecretKeyPropertiesDlg::OnBtnAddOrEditClick(wxCommandEvent& /*event*/) {
  // The handler on this button's ID restores defaults, matching the Default label it shows after
  // the swap in OnInit.
  WhileDisabled(m_btnAddOrEdit, [this] { clickDefault(); });
}

void SecretKeyPropertiesDlg::OnBtnDefaultClick(wxCommandEvent& /*event*/) {
  // The button with the Default ID accepts, matching the Add or Edit label it shows after the
  // swap.
  WhileDisabled(m_btnDefault, [this] { clickOk(); });
}

void SecretKeyPropertiesDlg::OnBtnClearClick(wxCommandEvent& /*event*/) {
  // Clear on the label raises its text event, so the status line reports the check of the empty
  // label.
  m_btnClear->Disable();
  m_txtKeyLabel->Clear();
  // Zero bytes at the current spin length, so the chosen key ID length is kept.
  m_txtKeyId->SetValue(sk::createZeroesByteString(m_spnKeyIdLen->GetValue()));
  // Only a set value is zeroed; a generated value's field stays empty and disabled.
  if (m_radSetValue->GetValue()) {
    const CK_ULONG length = sk::KeyTypeAt(m_cbxKeyType->GetSelection()).keyLength;
    m_txtKeyVal->SetValue(sk::createZeroesByteString(static_cast<int>(length)));
  }
  m_txtKeyLabel->SetFocus();
  m_btnClear->Enable();
}

void SecretKeyPropertiesDlg::clickDefault() {
  // SetValue raises the label's text event, so the status line shows the check of the default
  // label.
  m_txtKeyLabel->SetValue(kDefaultKeyLabel);
  m_spnKeyIdLen->SetValue(sk::kMaxKeyIdLength);
  m_txtKeyIdLen->SetValue("32");
  // Radios set by program send no selection events, so RandomlyGeneratedRoutine is called directly
  // below.
  m_radSetValue->SetValue(false);
  m_radRandomlyGenerated->SetValue(true);
  // Chosen by program: no choice event, so the value limit stays.
  m_cbxKeyType->SetSelection(0);
  RandomlyGeneratedRoutine();
  Randomize();
  for (wxCheckBox* box : {m_chkModifiable, m_chkDerive, m_chkEncrypt, m_chkDecrypt, m_chkWrap, m_chkUnwrap,
                          m_chkSign, m_chkVerify})
    box->SetValue(true);
  // Focus ends on the label, after Randomize moved it to the key ID.
  m_txtKeyLabel->SetInsertionPointEnd();
  m_txtKeyLabel->SetFocus();
}

sk::FormInput SecretKeyPropertiesDlg::ReadForm() const {
  // Raw field texts and flags; the key ID length stays text, and the key value is read only when
  // it is to be set, so a generated key carries none.
  sk::FormInput in;
  in.label = m_txtKeyLabel->GetValue();
  in.keyId = m_txtKeyId->GetValue();
  in.keyIdLength = m_txtKeyIdLen->GetValue();
  in.keyTypeSelection = m_cbxKeyType->GetSelection();
  in.randomlyGenerated = m_radRandomlyGenerated->GetValue();
  if (!in.randomlyGenerated) in.keyValue = m_txtKeyVal->GetValue();
  in.modifiable = m_chkModifiable->GetValue();
  in.derive = m_chkDerive->GetValue();
  in.encrypt = m_chkEncrypt->GetValue();
  in.decrypt = m_chkDecrypt->GetValue();
  in.wrap = m_chkWrap->GetValue();
  in.unwrap = m_chkUnwrap->GetValue();
  in.sign = m_chkSign->GetValue();
  in.verify = m_chkVerify->GetValue();
  return in;
}

void SecretKeyPropertiesDlg::clickOk() {
  // sk::Accept judges the input against edit mode, the index, the other key IDs and m_skInfo.
  sk::FormInput in = ReadForm();
  const sk::AcceptVerdict verdict = sk::Accept(in, m_bIsEdit, m_intIndex, m_pKeyIds, m_ulKeyIdCount, m_skInfo);
  // The copy of the typed key value in in is wiped right after the verdict, on both outcomes.
  TolmarFunction::WipeString(in.keyValue);
  if (!verdict.accepted) {
    SetStatus(verdict.message);
    // On rejection the form stays open, showing the message with focus on the field the verdict
    // names.
    FocusField(verdict.field, verdict.caret);
    return;
  }
  // Only an accepted form ends the modal loop, with wxID_OK.
  if (IsModal()) EndModal(wxID_OK);
}

void SecretKeyPropertiesDlg::SetStatus(const wxString& text) { m_lblStatus->SetLabel(text); }

void SecretKeyPropertiesDlg::FocusField(sk::Field field, sk::Caret caret) {
  // Maps the verdict's field to its control; Field::None leaves focus and selection alone.
  wxTextCtrl* control = nullptr;
  switch (field) {
    case sk::Field::Label:
      control = m_txtKeyLabel;
      break;
    case sk::Field::KeyId:
      control = m_txtKeyId;
      break;
    case sk::Field::KeyValue:
      control = m_txtKeyVal;
      break;
    case sk::Field::None:
      return;
  }
  // Focusing an entry selects all its text on GTK: the caret is placed
  // afterwards, or the selection put back.
  long from = 0, to = 0;
  // The selection is read before focusing so Caret::Keep can restore it.
  control->GetSelection(&from, &to);
  control->SetFocus();
  switch (caret) {
    case sk::Caret::End:
      control->SetInsertionPointEnd();
      break;
    case sk::Caret::SelectAll:
      // The range (-1, -1) selects the whole text.
      control->SetSelection(-1, -1);
      break;
    case sk::Caret::Keep:
      control->SetSelection(from, to);
      break;
  }
}
