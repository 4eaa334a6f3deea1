/*
 * Builds the main window: controls and menus laid out in sizers, the two-field status bar, the
 * event bindings, the slot tree's image list and the language check marks. Menu items that the
 * settings file and the available catalogs do not support are then removed. Every button starts
 * disabled and hidden, and the constructor shows four of them. The details list's columns are
 * sized while a flag is set, so the drag handler lets those resizes through and vetoes the user's.
 * The dialog tracker's exit listener notes a dialog that ended under a held pause, and while
 * dialogs are being closed it queues the next close.
 */
#include "TolmarMain.h"

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "TokenDetails.h"
#include "TolmarApp.h"
#include "TolmarSettings.h"
#include "res/btn_change_user_pin.xpm"
#include "res/btn_login.xpm"
#include "res/btn_rename_token.xpm"
#include "res/btn_unlock_user_pin.xpm"
#include "res/slot_card_present.xpm"
#include "res/slot_error.xpm"
#include "res/slot_no_card_present.xpm"
#include "res/slot_unknown.xpm"

// Each id comes from wxNewId during static initialisation, so ids are unique within one run but
// not fixed values.
const long TolmarFrame::ID_TRE_SLOT_LIST = wxNewId();
const long TolmarFrame::ID_LST_SLOT_TOKEN_INFO = wxNewId();
const long TolmarFrame::ID_BTN_INITIALIZE_TOKEN = wxNewId();
const long TolmarFrame::ID_BTN_LOGIN = wxNewId();
const long TolmarFrame::ID_BTN_CHANGE_USER_PIN = wxNewId();
const long TolmarFrame::ID_BTN_RENAME_TOKEN = wxNewId();
const long TolmarFrame::ID_BTN_UNLOCK_USER_PIN = wxNewId();
const long TolmarFrame::ID_BTN_CHANGE_SO_PIN = wxNewId();
const long TolmarFrame::ID_PNL_MAIN = wxNewId();
const long TolmarFrame::ID_MNU_SAVE_DETAILS = wxNewId();
const long TolmarFrame::ID_MNU_QUIT = wxNewId();
const long TolmarFrame::ID_MNU_CERTIFICATE_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_DATA_OBJECT_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_SECRET_KEY_MANAGER = wxNewId();
const long TolmarFrame::ID_MNU_SETTINGS = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_EN = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_PT_BR = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_BG = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE_ES = wxNewId();
const long TolmarFrame::ID_MNU_LANGUAGE = wxNewId();
const long TolmarFrame::ID_MNU_HELP_TOPICS = wxNewId();
const long TolmarFrame::ID_MNU_ABOUT = wxNewId();
const long TolmarFrame::ID_STA_MAIN = wxNewId();

// Declared in the header; the initialisation thread posts the first event and the polling thread
// the second.
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, wxCommandEvent);

namespace {

// Every button starts disabled and hidden; the constructor and the control-state code decide which
// ones to show and enable.
wxButton* MakeButton(wxWindow* parent, long id, const wxString& label, const char* name) {
  auto* button =
      new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN, wxDefaultValidator, name);
  button->Disable();
  button->Hide();
  return button;
}

// Removes the first separator of a menu, if it has one.
void RemoveFirstSeparator(wxMenu* menu) {
  // Only the first separator found is destroyed; returning at once also avoids iterating the item
  // list after it has changed.
  for (wxMenuItem* item : menu->GetMenuItems())
    if (item->IsSeparator()) {
      menu->Destroy(item);
      return;
    }
}

// An id the menu lacks is skipped, so UpdateMenuItems may name items that are already gone.
void RemoveItem(wxMenu* menu, long id) {
  if (menu->FindChildItem(id)) menu->Destroy(id);
}

}  // namespace

TolmarFrame::TolmarFrame(wxWindow* parent, Tavu5Cryptoki* cryptoki, TolmarSettings* settings)
    : m_pSettings(settings), m_pCryptoki(cryptoki) {
  const auto& labels = tolmar::details::RowLabelIds();
  // One translated label per id, written into the 15-element m_strRowLabel.
  for (size_t i = 0; i < labels.size(); ++i) m_strRowLabel[i] = wxGetTranslation(labels[i]);

  // The style has no resize border and no maximise box, so the frame takes its size from its sizer
  // below.
  Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, "wxID_ANY");
  BuildControls();
  BuildMenus();
  // Field 0 is one pixel wide (width 1), and field 1 takes the rest (width -1).
  m_staMain = CreateStatusBar(2, 0, ID_STA_MAIN, "ID_STA_MAIN");
  const int widths[] = {1, -1};
  const int styles[] = {wxSB_FLAT, wxSB_FLAT};
  m_staMain->SetStatusWidths(2, widths);
  m_staMain->SetStatusStyles(2, styles);
  // No menu help: the toolkit would write it into the one-pixel field 0,
  // whose redraw area is then less than empty.
  SetStatusBarPane(-1);
  // Fit sizes the frame to the sizer's minimum, and SetSizeHints makes that the least size too, so
  // the fixed spacers (792 wide, 540 tall) bound the window.
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);

  BindEvents();
  // Four buttons are shown; Initialize Token and Change SO PIN stay hidden as MakeButton left
  // them, and all six stay disabled here.
  m_btnLogin->Show();
  m_btnChangeUserPin->Show();
  m_btnRenameToken->Show();
  m_btnUnlockUserPin->Show();
  Bind(wxEVT_SIZE, &TolmarFrame::OnResize, this);
  // The stock wxID_EXIT is bound as well as ID_MNU_QUIT, so either item reaches the same handler.
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuQuitSelected, this, wxID_EXIT);

  // A root must exist before children are added under it; the wxTR_HIDE_ROOT style keeps it out of
  // view.
  m_treSlotList->AddRoot(wxEmptyString);
  auto* images = new wxImageList(16, 16, true);
  // The order of adding fixes the image indexes: 0 no card, 1 card present, 2 unknown, 3 error.
  for (const char* const* picture : {IDR_SLOT_NO_CARD_PRESENT_xpm, IDR_SLOT_CARD_PRESENT_xpm, IDR_SLOT_UNKNOWN_xpm,
                                     IDR_SLOT_ERROR_xpm})
    images->Add(wxBitmap(picture));
  // AssignImageList hands ownership to the tree, which deletes the list with itself.
  m_treSlotList->AssignImageList(images);
  SetTitle("Quenta Manager");
  InitializeTreeItems();
  UpdateMenuItems();
  SetButtonIcons();
  m_nSelectedLanguage = GetDefaultLanguage();
  // Runs after UpdateMenuItems, so a language whose item was removed leaves nothing checked.
  CheckLanguageMenu(m_nSelectedLanguage);
  // TRANSLATORS: column headers of the slot and token information list: row name and its value.
  m_lstSlotTokenInfo->InsertColumn(0, _("Details"));
  m_lstSlotTokenInfo->InsertColumn(1, _("Value"));
  ResetButtonLabels();
  // Dialogs closed from outside are ended one at a time, the next once the
  // previous one's ShowModal has returned.
  m_dialogs.SetExitListener([this](wxDialog*) {
    // Records that this pause lasted across a dialog, so the look after the pause also reads the
    // selected slot's token again.
    if (IsPollHeld()) m_bDialogWhilePaused = true;
    if (m_bClosingDialogs) CallAfter([this] { ContinueClosingDialogs(); });
  });
}

// A linear search over the six token buttons; null entries (before BuildControls) are skipped, and
// any other id gives nullptr.
wxButton* TolmarFrame::Button(long id) const {
  for (wxButton* button : {m_btnInitializeToken, m_btnLogin, m_btnChangeUserPin, m_btnRenameToken,
                           m_btnUnlockUserPin, m_btnChangeSoPin})
    if (button != nullptr && button->GetId() == id) return button;
  return nullptr;
}

// The panel's 2x1 grid holds a 792x5 spacer and then the content row: the two lists, a 5x540
// spacer and the button column. Column 0 and both list rows are growable, so extra space goes to
// the lists.
void TolmarFrame::BuildControls() {
  auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
  auto* panel = new wxPanel(this, ID_PNL_MAIN, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ID_PNL_MAIN");
  auto* panelGrid = new wxFlexGridSizer(2, 1, 0, 0);
  panelGrid->AddGrowableCol(0);
  panelGrid->AddGrowableRow(1);
  panelGrid->Add(792, 5, 1, wxEXPAND, 0);
  auto* contentGrid = new wxFlexGridSizer(0, 3, 0, 0);
  contentGrid->AddGrowableCol(0);
  contentGrid->AddGrowableRow(0);
  auto* listsGrid = new wxFlexGridSizer(2, 1, 0, 0);
  listsGrid->AddGrowableCol(0);
  listsGrid->AddGrowableRow(0);
  listsGrid->AddGrowableRow(1);
  auto* treeBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot List"));
  m_treSlotList = new wxTreeCtrl(panel, ID_TRE_SLOT_LIST, wxDefaultPosition, wxSize(-1, 100),
                                 wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT |
                                     wxCLIP_CHILDREN,
                                 wxDefaultValidator, "ID_TRE_SLOT_LIST");
  m_treSlotList->SetBackgroundColour(*wxWHITE);
  treeBox->Add(m_treSlotList, 1, wxALL | wxEXPAND, 3);
  listsGrid->Add(treeBox, 1, wxALL | wxEXPAND, 3);
  auto* listBox = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Slot and Token Information"));
  m_lstSlotTokenInfo = new wxListCtrl(panel, ID_LST_SLOT_TOKEN_INFO, wxDefaultPosition, wxSize(-1, 292),
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxCLIP_CHILDREN,
                                      wxDefaultValidator, "ID_LST_SLOT_TOKEN_INFO");
  m_lstSlotTokenInfo->SetBackgroundColour(*wxWHITE);
  listBox->Add(m_lstSlotTokenInfo, 1, wxALL | wxEXPAND, 3);
  listsGrid->Add(listBox, 1, wxALL | wxEXPAND, 3);
  contentGrid->Add(listsGrid, 1, wxEXPAND, 0);
  contentGrid->Add(5, 540, 1, wxEXPAND, 0);

  // The untitled button box gives each button 10 pixels above and below and stretches it to the
  // column width.
  auto* buttonBox = new wxStaticBoxSizer(wxVERTICAL, panel, wxEmptyString);
  auto* buttonGrid = new wxFlexGridSizer(0, 1, 0, 0);
  buttonGrid->AddGrowableCol(0);
  m_btnInitializeToken = MakeButton(panel, ID_BTN_INITIALIZE_TOKEN, _("Re-initialize Token"), "ID_BTN_INITIALIZE_TOKEN");
  m_btnLogin = MakeButton(panel, ID_BTN_LOGIN, _("Login"), "ID_BTN_LOGIN");
  m_btnChangeUserPin = MakeButton(panel, ID_BTN_CHANGE_USER_PIN, _("Change User PIN"), "ID_BTN_CHANGE_USER_PIN");
  m_btnRenameToken = MakeButton(panel, ID_BTN_RENAME_TOKEN, _("Rename Token"), "ID_BTN_RENAME_TOKEN");
  m_btnUnlockUserPin = MakeButton(panel, ID_BTN_UNLOCK_USER_PIN, _("Unlock User PIN"), "ID_BTN_UNLOCK_USER_PIN");
  m_btnChangeSoPin = MakeButton(panel, ID_BTN_CHANGE_SO_PIN, _("Change SO PIN"), "ID_BTN_CHANGE_SO_PIN");
  for (wxButton* button : {m_btnInitializeToken, m_btnLogin, m_btnChangeUserPin, m_btnRenameToken,
                           m_btnUnlockUserPin, m_btnChangeSoPin})
    buttonGrid->Add(button, 1, wxTOP | wxBOTTOM | wxEXPAND, 10);
  buttonBox->Add(buttonGrid, 1, wxEXPAND, 0);
  contentGrid->Add(buttonBox, 1, wxALL | wxEXPAND, 3);

  panelGrid->Add(contentGrid, 1, wxEXPAND, 0);
  panel->SetSizer(panelGrid);
  frameSizer->Add(panel, 1, wxEXPAND, 0);
  SetSizer(frameSizer);
}

void TolmarFrame::BuildMenus() {
  m_mnbMain = new wxMenuBar();
  m_mnuFile = new wxMenu();
  // Save Details and every Actions item start disabled; the control-state code enables them when a
  // slot allows it.
  m_mnuFile->Append(ID_MNU_SAVE_DETAILS, _("Save Details"))->Enable(false);
  m_mnuFile->AppendSeparator();
  m_mnuFile->Append(ID_MNU_QUIT, _("Quit"));
  m_mnbMain->Append(m_mnuFile, _("File"));
  m_mnuActions = new wxMenu();
  m_mnuActions->Append(ID_MNU_CERTIFICATE_MANAGER, _("Certificate Manager"))->Enable(false);
  m_mnuActions->Append(ID_MNU_DATA_OBJECT_MANAGER, _("Data Object Manager"))->Enable(false);
  m_mnuActions->Append(ID_MNU_SECRET_KEY_MANAGER, _("Secret Key Manager"))->Enable(false);
  m_mnbMain->Append(m_mnuActions, _("Actions"));
  m_mnuOptions = new wxMenu();
  m_mnuOptions->Append(ID_MNU_SETTINGS, _("Settings"));
  // The only separator in Options; without a settings file it is removed together with Settings.
  m_mnuOptions->AppendSeparator();
  m_mnuLanguage = new wxMenu();
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_EN, _("English"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_PT_BR, _("Portuguese (BR)"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_BG, _("Bulgarian"));
  m_mnuLanguage->AppendCheckItem(ID_MNU_LANGUAGE_ES, _("Spanish"));
  m_mnuOptions->Append(ID_MNU_LANGUAGE, _("Language"), m_mnuLanguage);
  m_mnbMain->Append(m_mnuOptions, _("Options"));
  m_mnuHelp = new wxMenu();
  m_mnuHelp->Append(ID_MNU_HELP_TOPICS, _("Help Topics"));
  // Help's only separator; UpdateMenuItems always removes it along with Help Topics, which leaves
  // About alone.
  m_mnuHelp->AppendSeparator();
  m_mnuHelp->Append(ID_MNU_ABOUT, _("About..."));
  m_mnbMain->Append(m_mnuHelp, _("Help"));
  SetMenuBar(m_mnbMain);
}

void TolmarFrame::BindEvents() {
  Bind(wxEVT_COMMAND_GUI_THREAD_UPDATE_CHANGE_SLOT, &TolmarFrame::OnGuiUpdateOnChangeSlot, this);
  Bind(wxEVT_COMMAND_GUI_THREAD_SLOT_COUNTS, &TolmarFrame::OnSlotCountsChanged, this);
  Bind(wxEVT_COMMAND_GUI_THREAD_PAUSE_ENDED, &TolmarFrame::OnPauseEnded, this);
  Bind(wxEVT_COMMAND_GUI_THREAD_CARD_EVENTS, &TolmarFrame::OnCardEvents, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &TolmarFrame::OnTreSlotListSelectionChanged, this, ID_TRE_SLOT_LIST);
  Bind(wxEVT_LIST_COL_BEGIN_DRAG, &TolmarFrame::OnLstSlotTokenInfoColumnBeginDrag, this, ID_LST_SLOT_TOKEN_INFO);
  Bind(wxEVT_LIST_COL_DRAGGING, &TolmarFrame::OnLstSlotTokenInfoColumnDragging, this, ID_LST_SLOT_TOKEN_INFO);
  BindCommandEvents();
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuQuitSelected, this, ID_MNU_QUIT);
  Bind(wxEVT_TREE_SEL_CHANGING, &TolmarFrame::OnTreSlotListSelectionChanging, this, ID_TRE_SLOT_LIST);
}

// The token commands bind their handlers here as they are added.
void TolmarFrame::BindCommandEvents() {
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuCertificateManagerSelected, this, ID_MNU_CERTIFICATE_MANAGER);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuDataObjectManagerSelected, this, ID_MNU_DATA_OBJECT_MANAGER);
  Bind(wxEVT_MENU, &TolmarFrame::OnMnuSecretKeyManagerSelected, this, ID_MNU_SECRET_KEY_MANAGER);
  BindTokenCommandEvents();
  BindInitializationEvents();
  BindMenuEvents();
  BindWindowLifeEvents();
}

TolmarFrame::~TolmarFrame() {
  // Pauses polling first, so the thread has left any module call before it is deleted; the slot id
  // list is cleared after that.
  PausePoll();
  DeletePollingThread2();
  m_pSlotList.clear();
}

// Without a settings file, Settings, its separator and every language but English are removed.
// With one, a language stays only if its catalog was found. Help Topics and the Data Object and
// Secret Key managers are removed in both cases.
void TolmarFrame::UpdateMenuItems() {
  const TolmarApp& app = wxGetApp();
  if (m_pSettings->IsConfigFileExisting()) {
    if (!app.m_hasPtBrCatalog) RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_PT_BR);
    if (!app.m_hasBgCatalog) RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_BG);
    if (!app.m_hasEsCatalog) RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_ES);
  } else {
    RemoveItem(m_mnuOptions, ID_MNU_SETTINGS);
    RemoveFirstSeparator(m_mnuOptions);
    RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_PT_BR);
    RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_BG);
    RemoveItem(m_mnuLanguage, ID_MNU_LANGUAGE_ES);
  }
  // File > Quit stays: on Linux there is no application menu with its own
  // Quit, and the menu is the keyboard's way out.
  RemoveFirstSeparator(m_mnuHelp);
  RemoveItem(m_mnuHelp, ID_MNU_HELP_TOPICS);
  RemoveItem(m_mnuActions, ID_MNU_DATA_OBJECT_MANAGER);
  RemoveItem(m_mnuActions, ID_MNU_SECRET_KEY_MANAGER);
}

// Maps the stored language code to its menu id; any code not listed here gives English.
long TolmarFrame::GetDefaultLanguage() const {
  const wxString language = m_pSettings->GetStrDefaultLanguage();
  if (language == "pt_BR") return ID_MNU_LANGUAGE_PT_BR;
  if (language == "bg") return ID_MNU_LANGUAGE_BG;
  if (language == "es") return ID_MNU_LANGUAGE_ES;
  return ID_MNU_LANGUAGE_EN;
}

// Unchecks every item still in the menu, then checks id's item if it exists; for example, pt_BR
// with its item removed leaves nothing checked.
void TolmarFrame::CheckLanguageMenu(long id) {
  const size_t count = m_mnuLanguage->GetMenuItemCount();
  for (size_t i = 0; i < count; ++i) m_mnuLanguage->FindItemByPosition(i)->Check(false);
  if (wxMenuItem* item = m_mnuLanguage->FindChildItem(id)) item->Check(true);
}

void TolmarFrame::ResetButtonLabels() {
  // The Initialize label is padded with four spaces on each side. Only this label and Login are
  // reset, and the icons are then set again.
  m_btnInitializeToken->SetLabel("    " + _("Initialize Token") + "    ");
  m_btnLogin->SetLabel(_("Login"));
  SetButtonIcons();
}

void TolmarFrame::SetButtonIcons() {
  const std::pair<wxButton*, const char* const*> icons[kButtonIconCount] = {
      {m_btnLogin, IDR_BTN_LOGIN_xpm},
      {m_btnChangeUserPin, IDR_BTN_CHANGE_USER_PIN_xpm},
      {m_btnRenameToken, IDR_BTN_RENAME_TOKEN_xpm},
      {m_btnUnlockUserPin, IDR_BTN_UNLOCK_USER_PIN_xpm}};
  for (size_t i = 0; i < kButtonIconCount; ++i) {
    // Made once: every new bitmap given to a button leaves its 4 kB picture
    // behind in the toolkit, and this runs at every rebuild of the slot list.
    if (!m_bmpButtonIcons[i].IsOk()) m_bmpButtonIcons[i] = wxBitmap(icons[i].second);
    icons[i].first->SetBitmap(m_bmpButtonIcons[i]);
    icons[i].first->SetBitmapPosition(wxLEFT);
  }
}

void TolmarFrame::AdjustListCtrlColumns() {
  // The flag lets these programmatic resizes through OnLstSlotTokenInfoColumnDragging. With rows,
  // column 0 takes the wider of its content and its header, plus 10. Column 1 fills the rest minus
  // 4 when that exceeds its own content. For example, width 500 with column 0 at 120 and a value
  // of 200 gives column 1 a width of 376.
  m_bAdjustingColumns = true;
  wxListCtrl* list = m_lstSlotTokenInfo;
  const int width = list->GetSize().GetWidth();
  if (list->GetItemCount() > 0) {
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    const int content = list->GetColumnWidth(0);
    list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    const int header = list->GetColumnWidth(0);
    list->SetColumnWidth(0, (content > header ? content : header) + 10);
    const int first = list->GetColumnWidth(0);
    list->SetColumnWidth(1, wxLIST_AUTOSIZE);
    const int value = list->GetColumnWidth(1);
    if (width - first - 4 > value) list->SetColumnWidth(1, width - first - 4);
  } else {
    // With an empty list, column 0 is its header width plus 30, and column 1 gets the remainder
    // minus 4.
    list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    list->SetColumnWidth(0, list->GetColumnWidth(0) + 30);
    list->SetColumnWidth(1, width - list->GetColumnWidth(0) - 4);
  }
  m_bAdjustingColumns = false;
}

// Every column drag the user starts is vetoed, so the columns keep the widths
// AdjustListCtrlColumns gave them.
void TolmarFrame::OnLstSlotTokenInfoColumnBeginDrag(wxListEvent& event) { event.Veto(); }

void TolmarFrame::OnLstSlotTokenInfoColumnDragging(wxListEvent& event) {
  // Only resizes made during AdjustListCtrlColumns are let through; any other drag is vetoed.
  if (m_bAdjustingColumns)
    event.Skip();
  else
    event.Veto();
}

void TolmarFrame::OnTreSlotListSelectionChanging(wxTreeEvent& event) {
  // The slot tree's selection cannot change while a token is being initialised.
  if (m_bInitializing)
    event.Veto();
  else
    event.Skip();
}

void TolmarFrame::OnResize(wxSizeEvent& event) {
  // Columns are refit only when the window is maximised. Icons are set again on every resize from
  // the cached bitmaps, and Skip lets the default handler lay out the sizer.
  if (IsMaximized()) AdjustListCtrlColumns();
  SetButtonIcons();
  event.Skip();
}
