/*
 * Builds the dialog that initialises a token: a warning band, the slot description with the
 * clear-card option, and two notebooks, one for the User PIN and one for the SO PIN. Each notebook
 * gets the same three pages from one code path, CreatePinPages, which is fed the control table
 * that IdsFor picks for the role. The constructor fills the pages that the policy type needs
 * through LoadSettings, and only then has ShowPinSettings delete the other pages and null their
 * pointers. Handlers keep the show-characters toggle, the manual-input indicator and the random
 * draws current. ClickOk reads both PINs through TakePin and stores them only when both are
 * accepted.
 */
#include "InitializeTokenDlg.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

namespace dlg = tolmar::tokendlg;

// Each identifier is drawn once during static initialisation, so the values can differ between
// runs; code refers to them only through these names.
const long InitializeTokenDlg::ID_LBL_HEADER = wxNewId();
const long InitializeTokenDlg::ID_PNL_HEADER = wxNewId();
const long InitializeTokenDlg::ID_LBE_SLOT_DESC = wxNewId();
const long InitializeTokenDlg::ID_CHK_ENABLE_CC = wxNewId();
const long InitializeTokenDlg::ID_LIN_INIT = wxNewId();
const long InitializeTokenDlg::ID_LBL_DEFAULT_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_DEFAULT_USER_PIN_CHAR = wxNewId();
const long InitializeTokenDlg::ID_TXT_DEFAULT_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_CHK_DEFAULT_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_PNL_DEFAULT_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_MANUAL_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_MANUAL_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_MANUAL_USER_PIN_COPY = wxNewId();
const long InitializeTokenDlg::ID_TXT_MANUAL_USER_PIN_COPY = wxNewId();
const long InitializeTokenDlg::ID_IMG_MANUAL_USER_PIN_CHECKER = wxNewId();
const long InitializeTokenDlg::ID_PNL_MANUAL_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_RANDOM_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_RANDOM_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_BTN_RANDOMIZE_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_RANDOM_USER_PIN_NOTE = wxNewId();
const long InitializeTokenDlg::ID_PNL_RANDOM_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_NB_USER_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_DEFAULT_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_DEFAULT_SO_PIN_CHAR = wxNewId();
const long InitializeTokenDlg::ID_TXT_DEFAULT_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_CHK_DEFAULT_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_PNL_DEFAULT_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_MANUAL_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_MANUAL_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_MANUAL_SO_PIN_COPY = wxNewId();
const long InitializeTokenDlg::ID_TXT_MANUAL_SO_PIN_COPY = wxNewId();
const long InitializeTokenDlg::ID_IMG_MANUAL_SO_PIN_CHECKER = wxNewId();
const long InitializeTokenDlg::ID_PNL_MANUAL_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_RANDOM_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_TXT_RANDOM_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_BTN_RANDOMIZE_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_RANDOM_SO_NOTE = wxNewId();
const long InitializeTokenDlg::ID_PNL_RANDOM_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_NB_SO_PIN = wxNewId();
const long InitializeTokenDlg::ID_LBL_STATUS = wxNewId();
const long InitializeTokenDlg::ID_BTN_LEFT = wxNewId();
const long InitializeTokenDlg::ID_BTN_RIGHT = wxNewId();

namespace {

// One control of a PIN's pages: its identifier and, as window name, the
// identifier's name.
struct NamedId {
  // The identifier that the control is created with.
  long id;
  // A string literal made by TOLMAR_NAMED, so it has static storage and needs no copy.
  const char* name;
};

// The controls of one role's pages, in the same layout for both roles, so CreatePinPages builds
// either role without branching on the identifiers.
struct PinPageIds {
  NamedId notebook, pnlDefault, lblDefault, txtDefaultChar, txtDefault, chkDefault;
  NamedId pnlManual, lblManual, txtManual, lblManualCopy, txtManualCopy, imgManualChecker;
  NamedId pnlRandom, lblRandom, txtRandom, btnRandomize, lblRandomNote;
};

// Stringizes the member name, so TOLMAR_NAMED(ID_NB_SO_PIN) yields the identifier with the window
// name "ID_NB_SO_PIN", matching the names written out by hand for the band.
#define TOLMAR_NAMED(x) NamedId{InitializeTokenDlg::x, #x}

// The initialisers are positional, so their order must match the member order of PinPageIds;
// swapping two of them gives a control the identifier and name of another, with no compile error.
PinPageIds IdsFor(bool so) {
  if (so)
    return {TOLMAR_NAMED(ID_NB_SO_PIN),
            TOLMAR_NAMED(ID_PNL_DEFAULT_SO_PIN),
            TOLMAR_NAMED(ID_LBL_DEFAULT_SO_PIN),
            TOLMAR_NAMED(ID_TXT_DEFAULT_SO_PIN_CHAR),
            TOLMAR_NAMED(ID_TXT_DEFAULT_SO_PIN),
            TOLMAR_NAMED(ID_CHK_DEFAULT_SO_PIN),
            TOLMAR_NAMED(ID_PNL_MANUAL_SO_PIN),
            TOLMAR_NAMED(ID_LBL_MANUAL_SO_PIN),
            TOLMAR_NAMED(ID_TXT_MANUAL_SO_PIN),
            TOLMAR_NAMED(ID_LBL_MANUAL_SO_PIN_COPY),
            TOLMAR_NAMED(ID_TXT_MANUAL_SO_PIN_COPY),
            TOLMAR_NAMED(ID_IMG_MANUAL_SO_PIN_CHECKER),
            TOLMAR_NAMED(ID_PNL_RANDOM_SO_PIN),
            TOLMAR_NAMED(ID_LBL_RANDOM_SO_PIN),
            TOLMAR_NAMED(ID_TXT_RANDOM_SO_PIN),
            TOLMAR_NAMED(ID_BTN_RANDOMIZE_SO_PIN),
            TOLMAR_NAMED(ID_LBL_RANDOM_SO_NOTE)};
  return {TOLMAR_NAMED(ID_NB_USER_PIN),
          TOLMAR_NAMED(ID_PNL_DEFAULT_USER_PIN),
          TOLMAR_NAMED(ID_LBL_DEFAULT_USER_PIN),
          TOLMAR_NAMED(ID_TXT_DEFAULT_USER_PIN_CHAR),
          TOLMAR_NAMED(ID_TXT_DEFAULT_USER_PIN),
          TOLMAR_NAMED(ID_CHK_DEFAULT_USER_PIN),
          TOLMAR_NAMED(ID_PNL_MANUAL_USER_PIN),
          TOLMAR_NAMED(ID_LBL_MANUAL_USER_PIN),
          TOLMAR_NAMED(ID_TXT_MANUAL_USER_PIN),
          TOLMAR_NAMED(ID_LBL_MANUAL_USER_PIN_COPY),
          TOLMAR_NAMED(ID_TXT_MANUAL_USER_PIN_COPY),
          TOLMAR_NAMED(ID_IMG_MANUAL_USER_PIN_CHECKER),
          TOLMAR_NAMED(ID_PNL_RANDOM_USER_PIN),
          TOLMAR_NAMED(ID_LBL_RANDOM_USER_PIN),
          TOLMAR_NAMED(ID_TXT_RANDOM_USER_PIN),
          TOLMAR_NAMED(ID_BTN_RANDOMIZE_USER_PIN),
          TOLMAR_NAMED(ID_LBL_RANDOM_USER_PIN_NOTE)};
}

#undef TOLMAR_NAMED

// Every PIN field starts with this limit; a policy sets its own.
constexpr int kInitialPinFieldLength = 8;
// Shown by the default fields until a default value replaces it.
const char kPlaceholderPin[] = "12345678";

// Every PIN field is 150 pixels wide with an 8-character limit; the limit stays until LoadSettings
// or PutPin changes it. Read-only fields get a white background.
wxTextCtrl* PinField(wxWindow* parent, const NamedId& id, long style, const wxString& value = wxEmptyString) {
  auto* field =
      new wxTextCtrl(parent, id.id, value, wxDefaultPosition, wxSize(150, -1), style, wxDefaultValidator, id.name);
  field->SetMaxLength(kInitialPinFieldLength);
  if (style & wxTE_READONLY) field->SetBackgroundColour(wxColour(255, 255, 255));
  return field;
}

wxStaticText* Caption(wxWindow* parent, const NamedId& id, const wxString& text) {
  return new wxStaticText(parent, id.id, text, wxDefaultPosition, wxDefaultSize, 0, id.name);
}

// Puts a value into a field whose limit might otherwise cut it.
void PutPin(wxTextCtrl* field, const wxString& pin) {
  // A limit of 0 means no limit, so a 10-character value lifts the limit instead of being cut to
  // 8. ChangeValue sends no text event, so the manual-input handlers do not run for values set
  // here.
  if (static_cast<int>(pin.length()) > kInitialPinFieldLength) field->SetMaxLength(0);
  field->ChangeValue(pin);
}

}  // namespace

// The order of steps matters: build the controls, bind the handlers, fill the pages, and only then
// delete the pages the policy does not use.
InitializeTokenDlg::InitializeTokenDlg(wxWindow* parent, int id, const wxString& name, const wxString& reserved,
                                       STRUCT_PIN_SETTINGS userPinSettings, STRUCT_PIN_SETTINGS soPinSettings)
    : m_strReserved(reserved),
      m_sUserPinSettings(std::move(userPinSettings)),
      m_sSoPinSettings(std::move(soPinSettings)) {
  wxFlexGridSizer* outer = BeginFrame(parent, 600);

  // Here the band stands above the framed group, which holds only input.
  const Band band = CreateBand(this, ID_PNL_HEADER, "ID_PNL_HEADER", ID_LBL_HEADER, "ID_LBL_HEADER",
                               _("The initialization process will irreversibly delete ALL the contents of your "
                                 "card/token."),
                               wxALIGN_CENTRE);
  m_lblHeader = band.text;
  outer->Add(band.panel, 1, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 5);

  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  auto* rows = new wxFlexGridSizer(0, 1, 0, 0);
  rows->AddGrowableCol(0);

  auto* slotRow = new wxFlexGridSizer(0, 2, 0, 0);
  slotRow->AddGrowableCol(0);
  m_lbeSlotDesc = new wxStaticText(this, ID_LBE_SLOT_DESC, _("Slot Description"), wxDefaultPosition, wxDefaultSize,
                                   0, "ID_LBE_SLOT_DESC");
  slotRow->Add(m_lbeSlotDesc, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  m_chkEnableCC = new wxCheckBox(this, ID_CHK_ENABLE_CC, _("Enable Clear Card after Initialization"),
                                 wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_CHK_ENABLE_CC");
  // Starts checked, which matches the default of m_bEnableCC, so the getter and the box agree
  // before OK.
  m_chkEnableCC->SetValue(true);
  slotRow->Add(m_chkEnableCC, 1, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
  rows->Add(slotRow, 1, wxEXPAND, 0);

  // Only a minimal width is asked for; wxEXPAND stretches the line to the column width.
  m_linInit = new wxStaticLine(this, ID_LIN_INIT, wxDefaultPosition, wxSize(10, -1), wxLI_HORIZONTAL, "ID_LIN_INIT");
  rows->Add(m_linInit, 1, wxALL | wxEXPAND, 5);

  auto* notebooks = new wxBoxSizer(wxHORIZONTAL);
  // All three pages are built for both roles here; ShowPinSettings removes the unused ones after
  // LoadSettings.
  CreatePinPages(m_user, false);
  notebooks->Add(m_user.notebook, 1, wxALL | wxEXPAND, 5);
  CreatePinPages(m_so, true);
  notebooks->Add(m_so.notebook, 1, wxALL | wxEXPAND, 5);
  rows->Add(notebooks, 1, wxEXPAND, 0);

  box->Add(rows, 1, wxEXPAND, 0);
  outer->Add(box, 1, wxLEFT | wxRIGHT | wxEXPAND, 5);

  AddStatusRow(outer, {ID_LBL_STATUS, ID_BTN_LEFT, ID_BTN_RIGHT}, _("Initialize Token"), _("Initialize Token"));
  EndFrame(outer, id, name);

  // The controls sit inside notebook pages, but command events propagate up to the dialog, so
  // binding on the dialog by identifier reaches them.
  Bind(wxEVT_CHECKBOX, &InitializeTokenDlg::OnChkEnableCCClick, this, ID_CHK_ENABLE_CC);
  Bind(wxEVT_CHECKBOX, &InitializeTokenDlg::OnChkShowDefaultUserPinClick, this, ID_CHK_DEFAULT_USER_PIN);
  Bind(wxEVT_TEXT, &InitializeTokenDlg::OnTxtManualUserPinText, this, ID_TXT_MANUAL_USER_PIN);
  Bind(wxEVT_TEXT, &InitializeTokenDlg::OnTxtManualUserPinCopyText, this, ID_TXT_MANUAL_USER_PIN_COPY);
  Bind(wxEVT_BUTTON, &InitializeTokenDlg::OnBtnRandomizeUserPinClick, this, ID_BTN_RANDOMIZE_USER_PIN);
  Bind(wxEVT_CHECKBOX, &InitializeTokenDlg::OnChkShowDefaultSoPinClick, this, ID_CHK_DEFAULT_SO_PIN);
  Bind(wxEVT_TEXT, &InitializeTokenDlg::OnTxtManualSoPinText, this, ID_TXT_MANUAL_SO_PIN);
  Bind(wxEVT_TEXT, &InitializeTokenDlg::OnTxtManualSoPinCopyText, this, ID_TXT_MANUAL_SO_PIN_COPY);
  Bind(wxEVT_BUTTON, &InitializeTokenDlg::OnBtnRandomizeSoPinClick, this, ID_BTN_RANDOMIZE_SO_PIN);

  UpdateStatusFontStyle();
  SwapButtonLabels();

  // Must precede ShowPinSettings: LoadSettings writes into page controls and reads the User random
  // field, and those pointers become null once their pages are deleted.
  LoadSettings();
  ShowPinSettings(m_user, m_sUserPinSettings.intPinType);
  ShowPinSettings(m_so, m_sSoPinSettings.intPinType);
  // Fit runs after the pages are deleted, so the size and the size hints follow the pages that are
  // left.
  Fit();
  GetSizer()->SetSizeHints(this);
}

// Clears the manual and random fields of both roles; for a page that was deleted, its pointers are
// null by now and are passed on as they are.
InitializeTokenDlg::~InitializeTokenDlg() {
  for (PinPages* pages : {&m_user, &m_so}) {
    for (wxTextCtrl* field : {pages->txtManual, pages->txtManualCopy, pages->txtRandom}) ClearSecretField(field);
  }
}

void InitializeTokenDlg::CreatePinPages(PinPages& pages, bool so) {
  const PinPageIds ids = IdsFor(so);
  const wxString pinCaption = so ? _("SO PIN:") : _("User PIN:");
  pages.notebook = new wxNotebook(this, ids.notebook.id, wxDefaultPosition, wxDefaultSize, 0, ids.notebook.name);

  // Default value: a plain and a masked read-only field in one place.
  pages.pnlDefault = new wxPanel(pages.notebook, ids.pnlDefault.id, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, ids.pnlDefault.name);
  // Kept in PinPages because ShowDefaultPin lays this grid out again whenever the visible field
  // changes.
  pages.grdDefault = new wxFlexGridSizer(2, 2, 0, 0);
  pages.grdDefault->Add(Caption(pages.pnlDefault, ids.lblDefault, pinCaption), 1, wxALL | wxALIGN_CENTER_VERTICAL,
                        5);
  auto* sameCell = new wxBoxSizer(wxHORIZONTAL);
  // The plain and masked fields share one cell and show the same value; only one is visible at a
  // time. The plain one starts hidden.
  pages.txtDefaultChar = PinField(pages.pnlDefault, ids.txtDefaultChar, wxTE_READONLY, kPlaceholderPin);
  pages.txtDefaultChar->Hide();
  sameCell->Add(pages.txtDefaultChar, 1, wxALIGN_CENTER_VERTICAL, 0);
  pages.txtDefault = PinField(pages.pnlDefault, ids.txtDefault, wxTE_READONLY | wxTE_PASSWORD, kPlaceholderPin);
  sameCell->Add(pages.txtDefault, 1, wxALIGN_CENTER_VERTICAL, 0);
  pages.grdDefault->Add(sameCell, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // An empty cell under the caption puts the checkbox under the fields in the two-column grid.
  pages.grdDefault->Add(-1, -1, 1, wxALL, 5);
  pages.chkDefault = new wxCheckBox(pages.pnlDefault, ids.chkDefault.id, _("Show Characters"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, ids.chkDefault.name);
  pages.grdDefault->Add(pages.chkDefault, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  pages.pnlDefault->SetSizer(pages.grdDefault);
  pages.grdDefault->Fit(pages.pnlDefault);
  pages.grdDefault->SetSizeHints(pages.pnlDefault);
  // Pages are added in the order default, manual, random, so their notebook indices start as 0, 1
  // and 2, which is what the indices from PinPagesToDelete are taken against.
  pages.notebook->AddPage(pages.pnlDefault, so ? _("SO PIN - Default Value") : _("User PIN - Default Value"), false);

  // Manual input: the PIN twice, with an indicator beside the second.
  pages.pnlManual = new wxPanel(pages.notebook, ids.pnlManual.id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                ids.pnlManual.name);
  auto* manual = new wxFlexGridSizer(2, 3, 0, 0);
  manual->Add(Caption(pages.pnlManual, ids.lblManual, pinCaption), 1, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL,
              5);
  pages.txtManual = PinField(pages.pnlManual, ids.txtManual, wxTE_PASSWORD);
  manual->Add(pages.txtManual, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // A 16x16 spacer fills the third column of the first row so that the checker lines up with the
  // second field.
  manual->Add(16, 16, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  manual->Add(Caption(pages.pnlManual, ids.lblManualCopy, so ? _("Verify SO PIN:") : _("Verify User PIN:")), 1,
              wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
  pages.txtManualCopy = PinField(pages.pnlManual, ids.txtManualCopy, wxTE_PASSWORD);
  manual->Add(pages.txtManualCopy, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  pages.imgManualChecker = new wxStaticBitmap(pages.pnlManual, ids.imgManualChecker.id, wxNullBitmap,
                                              wxDefaultPosition, wxSize(16, 16), wxSIMPLE_BORDER,
                                              ids.imgManualChecker.name);
  // Hidden until the manual-input handlers show it.
  pages.imgManualChecker->Hide();
  manual->Add(pages.imgManualChecker, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  pages.pnlManual->SetSizer(manual);
  manual->Fit(pages.pnlManual);
  manual->SetSizeHints(pages.pnlManual);
  pages.notebook->AddPage(pages.pnlManual, so ? _("SO PIN - Manual Input") : _("User PIN - Manual Input"), false);

  // Randomly generated: the PIN, a button for another one, and the note.
  pages.pnlRandom = new wxPanel(pages.notebook, ids.pnlRandom.id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                ids.pnlRandom.name);
  auto* random = new wxFlexGridSizer(0, 1, 0, 0);
  random->AddGrowableCol(0);
  auto* randomRow = new wxFlexGridSizer(0, 3, 0, 0);
  randomRow->Add(Caption(pages.pnlRandom, ids.lblRandom, pinCaption), 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  pages.txtRandom = PinField(pages.pnlRandom, ids.txtRandom, wxTE_READONLY);
  randomRow->Add(pages.txtRandom, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  pages.btnRandomize = new wxButton(pages.pnlRandom, ids.btnRandomize.id, _("Randomize"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, ids.btnRandomize.name);
  randomRow->Add(pages.btnRandomize, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  random->Add(randomRow, 1, wxALIGN_CENTER_HORIZONTAL, 0);
  pages.lblRandomNote = new wxStaticText(
      pages.pnlRandom, ids.lblRandomNote.id,
      so ? _("Make sure to copy and save this randomly generated SO PIN in a safe place.")
         : _("Make sure to copy and save this randomly generated User PIN in a safe place."),
      wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE, ids.lblRandomNote.name);
  // The note is drawn in red.
  pages.lblRandomNote->SetForegroundColour(wxColour(255, 0, 0));
  random->Add(pages.lblRandomNote, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  pages.pnlRandom->SetSizer(random);
  random->Fit(pages.pnlRandom);
  random->SetSizeHints(pages.pnlRandom);
  pages.notebook->AddPage(pages.pnlRandom,
                          so ? _("SO PIN - Randomly Generated") : _("User PIN - Randomly Generated"), false);
}

// The description is shown in brackets, e.g. "Reader 0" becomes "[Reader 0]"; Layout runs because
// the label width changes.
void InitializeTokenDlg::SetSlotDescription(wxString description) {
  m_lbeSlotDesc->SetLabel(wxString::Format("[%s]", description));
  Layout();
}

// Binds each role's pages to its policy record. The User role is listed first, and the SO random
// draw depends on that order.
void InitializeTokenDlg::LoadSettings() {
  const struct {
    PinPages& pages;
    const STRUCT_PIN_SETTINGS& settings;
    bool so;
  } roles[] = {{m_user, m_sUserPinSettings, false}, {m_so, m_sSoPinSettings, true}};
  for (const auto& role : roles) {
    switch (role.settings.intPinType) {
      case PIN_TYPE_DEFAULT:
        PutPin(role.pages.txtDefaultChar, role.settings.strDefaultPinValue);
        PutPin(role.pages.txtDefault, role.settings.strDefaultPinValue);
        break;
      case PIN_TYPE_MANUAL:
        // Only the manual fields take the policy's maximum; the default and random fields get
        // their limit from PutPin.
        role.pages.txtManual->SetMaxLength(dlg::CappedPinLength(role.settings.intPinMaxLen));
        role.pages.txtManualCopy->SetMaxLength(dlg::CappedPinLength(role.settings.intPinMaxLen));
        break;
      case PIN_TYPE_RANDOM:
        // The SO PIN is drawn second, unlike the User PIN, so it is kept
        // apart from the first.
        if (role.so) {
          // Going through the handler makes the SO draw read the User random field, which was
          // already filled on the first pass of this loop. The User draw passes an empty string as
          // the other PIN.
          wxCommandEvent unused;
          OnBtnRandomizeSoPinClick(unused);
        } else {
          PutPin(role.pages.txtRandom, dlg::DrawRandomPin(role.settings, false, wxString()));
        }
        // Wraps the note again and refits the random page now that it holds a value.
        UpdateRandomPinSettings(role.pages);
        break;
      default:
        break;
    }
  }
}

void InitializeTokenDlg::ShowPinSettings(PinPages& pages, int pinType) {
  // Each DeletePage destroys the page with its children and moves the later pages down one place,
  // so every index must be valid at the moment it is used, in the order PinPagesToDelete gives.
  // The page is fetched first so that the right pointers can be nulled.
  for (const int index : dlg::PinPagesToDelete(pinType)) {
    wxWindow* page = pages.notebook->GetPage(static_cast<size_t>(index));
    pages.notebook->DeletePage(static_cast<size_t>(index));
    // Nulling the pointers is what lets later code test them, as the random-draw handlers do with
    // txtRandom.
    if (page == pages.pnlDefault) {
      pages.pnlDefault = nullptr;
      pages.grdDefault = nullptr;
      pages.txtDefaultChar = pages.txtDefault = nullptr;
      pages.chkDefault = nullptr;
    } else if (page == pages.pnlManual) {
      pages.pnlManual = nullptr;
      pages.txtManual = pages.txtManualCopy = nullptr;
      pages.imgManualChecker = nullptr;
    } else if (page == pages.pnlRandom) {
      pages.pnlRandom = nullptr;
      pages.txtRandom = nullptr;
      pages.btnRandomize = nullptr;
      pages.lblRandomNote = nullptr;
    }
  }
}

void InitializeTokenDlg::UpdateRandomPinSettings(PinPages& pages) {
  // The wrap width is derived from the note's current width through NoteWrapWidth; the sizer is
  // then refitted because wrapping changes the note's height.
  const int width = pages.lblRandomNote->GetSize().GetWidth();
  pages.lblRandomNote->Wrap(dlg::NoteWrapWidth(width));
  pages.pnlRandom->GetSizer()->Fit(pages.pnlRandom);
  pages.pnlRandom->GetSizer()->SetSizeHints(pages.pnlRandom);
}

// When the box is checked the plain field shows, when unchecked the masked field shows; both
// already hold the same value, so nothing is copied.
void InitializeTokenDlg::ShowDefaultPin(PinPages& pages) {
  const bool plain = pages.chkDefault->GetValue();
  pages.txtDefaultChar->Show(plain);
  pages.txtDefault->Show(!plain);
  pages.grdDefault->Layout();
}

void InitializeTokenDlg::CheckManualPinInput(PinPages& pages) {
  // Only an edit marks the field as modified, so values set through ChangeValue do not change the
  // indicator. Visibility depends only on whether the fields are empty, not on whether they match.
  if (!pages.txtManual->IsModified()) return;
  const bool both = !pages.txtManual->IsEmpty() && !pages.txtManualCopy->IsEmpty();
  pages.imgManualChecker->Show(both);
  pages.pnlManual->Layout();
}

// Shows the checker as soon as the second field has text, whether or not the first one does.
void InitializeTokenDlg::CheckManualPinCopyInput(PinPages& pages) {
  if (!pages.txtManualCopy->IsModified()) return;
  pages.imgManualChecker->Show(!pages.txtManualCopy->IsEmpty());
  pages.pnlManual->Layout();
}

void InitializeTokenDlg::OnChkEnableCCClick(wxCommandEvent& /*event*/) {
  // Only unchecking asks for confirmation; checking the box again passes through without a prompt.
  if (m_chkEnableCC->GetValue()) return;
  const int answer = wxMessageBox(_("This action will disable further card data clearing function to your "
                                    "card/token after initialization. Do you still want to uncheck this option?"),
                                  "Quenta Manager", wxYES_NO | wxICON_WARNING);
  // Any answer other than Yes puts the check back, so the option stays on unless it is explicitly
  // confirmed.
  if (answer != wxYES) m_chkEnableCC->SetValue(true);
}

void InitializeTokenDlg::OnChkShowDefaultUserPinClick(wxCommandEvent& /*event*/) { ShowDefaultPin(m_user); }

void InitializeTokenDlg::OnChkShowDefaultSoPinClick(wxCommandEvent& /*event*/) { ShowDefaultPin(m_so); }

void InitializeTokenDlg::OnTxtManualUserPinText(wxCommandEvent& /*event*/) { CheckManualPinInput(m_user); }

void InitializeTokenDlg::OnTxtManualUserPinCopyText(wxCommandEvent& /*event*/) { CheckManualPinCopyInput(m_user); }

void InitializeTokenDlg::OnTxtManualSoPinText(wxCommandEvent& /*event*/) { CheckManualPinInput(m_so); }

void InitializeTokenDlg::OnTxtManualSoPinCopyText(wxCommandEvent& /*event*/) { CheckManualPinCopyInput(m_so); }

void InitializeTokenDlg::OnBtnRandomizeUserPinClick(wxCommandEvent& /*event*/) {
  // The two random PINs are never the same.
  SecretString other;
  // The SO value is passed on only when the SO policy is random and its page still exists;
  // otherwise an empty string goes to DrawRandomPin.
  if (m_sSoPinSettings.intPinType == PIN_TYPE_RANDOM && m_so.txtRandom != nullptr)
    other.Take(m_so.txtRandom->GetValue());
  PutPin(m_user.txtRandom, dlg::DrawRandomPin(m_sUserPinSettings, false, other.Get()));
}

void InitializeTokenDlg::OnBtnRandomizeSoPinClick(wxCommandEvent& /*event*/) {
  SecretString other;
  // Mirrors the User draw: the User random value is passed as the other PIN only when that page
  // exists under a random policy.
  if (m_sUserPinSettings.intPinType == PIN_TYPE_RANDOM && m_user.txtRandom != nullptr)
    other.Take(m_user.txtRandom->GetValue());
  PutPin(m_so.txtRandom, dlg::DrawRandomPin(m_sSoPinSettings, true, other.Get()));
}

void InitializeTokenDlg::OnInit(wxInitDialogEvent& /*event*/) { CentreOnParent(wxBOTH); }

// Reads the page that matches the policy type. Each case is reached only for the type whose page
// LoadSettings filled and ShowPinSettings is assumed to have kept.
bool InitializeTokenDlg::TakePin(PinPages& pages, const STRUCT_PIN_SETTINGS& settings, bool so, SecretString& pin) {
  switch (settings.intPinType) {
    case PIN_TYPE_DEFAULT:
      pin.Take(pages.txtDefault->GetValue());
      return true;
    case PIN_TYPE_MANUAL: {
      SecretString typed, verification;
      typed.Take(pages.txtManual->GetValue());
      verification.Take(pages.txtManualCopy->GetValue());
      // The minimum length comes from the policy record; the verdict names the field at fault, New
      // or Verify, or neither.
      const dlg::Verdict verdict = dlg::CheckInitManualPin(so, typed.Get(), verification.Get(), settings.intPinMinLen);
      if (!verdict.Accepted()) {
        // A verdict about neither field passes nullptr to ShowRefusal.
        wxTextCtrl* field = verdict.field == dlg::Field::New      ? pages.txtManual
                            : verdict.field == dlg::Field::Verify ? pages.txtManualCopy
                                                                   : nullptr;
        ShowRefusal(verdict, field);
        return false;
      }
      // The typed value is copied only after acceptance, so a refusal leaves `pin` unchanged.
      pin.Assign(typed.Get());
      return true;
    }
    case PIN_TYPE_RANDOM:
      pin.Take(pages.txtRandom->GetValue());
      return true;
    default:
      // A type with no page leaves `pin` as it was on entry and counts as accepted.
      return true;
  }
}

// Starts from the stored values, so a role with an unknown type keeps its earlier value, which is
// empty on the first OK. For example, if the User PIN is typed with a mismatching verification,
// TakePin fails, nothing is stored and the dialog stays open.
void InitializeTokenDlg::ClickOk() {
  // Nothing is kept unless both PINs pass; the User PIN is checked first, so
  // with both wrong its message is the one shown.
  SecretString userPin, soPin;
  userPin.Assign(m_strUserPin.Get());
  soPin.Assign(m_strSoPin.Get());
  if (!TakePin(m_user, m_sUserPinSettings, false, userPin)) return;
  if (!TakePin(m_so, m_sSoPinSettings, true, soPin)) return;
  // Read only after both PINs pass, so a refused OK leaves the option value unchanged.
  m_bEnableCC = m_chkEnableCC->GetValue();
  m_strUserPin.Assign(userPin.Get());
  m_strSoPin.Assign(soPin.Get());
  // The getters return what was stored just above; wxID_OK is the result the header's getter
  // comment refers to.
  EndWith(wxID_OK);
}
