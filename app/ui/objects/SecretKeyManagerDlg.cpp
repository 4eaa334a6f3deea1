/*
 * Builds the secret key manager window and keeps its list in step with the key records held in
 * m_keys. The constructor lays out the list and four buttons through the ManagerDlg frame helpers,
 * binds the handlers and leaves every button disabled; OnInit then reads the keys from the card,
 * fills the list and calls EnableAllControls, which decides from the record count and the selected
 * row which buttons may act. m_intSelectedRow, set by the selection handlers and reset by
 * LoadSecretKeys, is the state those checks share, while m_bAdjustingColumns lets through only the
 * column resizing the code does itself.
 */
#include "SecretKeyManagerDlg.h"

#include <algorithm>

#include <wx/intl.h>

#include "ManagerKinds.h"
#include "TolmarException.h"

namespace skt = tolmar::secretkeys;
namespace mgr = tolmar::managers;

const long SecretKeyManagerDlg::ID_CBX_SLOT_LIST = wxNewId();
const long SecretKeyManagerDlg::ID_LST_ITEMS = wxNewId();
const long SecretKeyManagerDlg::ID_BTN_ADD = wxNewId();
const long SecretKeyManagerDlg::ID_BTN_EDIT = wxNewId();
const long SecretKeyManagerDlg::ID_BTN_DELETE = wxNewId();
const long SecretKeyManagerDlg::ID_BTN_DELETE_ALL = wxNewId();
const long SecretKeyManagerDlg::ID_LIN_DIV = wxNewId();
const long SecretKeyManagerDlg::ID_STATICTEXT1 = wxNewId();

namespace {

// Looks the kind up on each call and dereferences the result unchecked, so the kSecretKeyManager
// kind must be registered before the dialog is built.
const mgr::ManagerKind& Kind() { return *mgr::FindManagerKind(mgr::kSecretKeyManager); }

struct Column {
  const char* title;
  int width;
};
// wxTRANSLATE only marks the titles for extraction; they are translated when the columns are
// inserted. The widths are the starting widths and the lower bounds LoadSecretKeys hands to
// AdjustColumns, and the table order fixes the column indexes 0 to 3 used everywhere else.
const Column kColumns[] = {
    {wxTRANSLATE("Label"), 150},
    {wxTRANSLATE("Type"), 50},
    {wxTRANSLATE("Modifiable"), 80},
    {wxTRANSLATE("Secret Key ID"), 214},
};

}  // namespace

SecretKeyManagerDlg::SecretKeyManagerDlg(wxWindow* parent, int id, const wxString& name,
                                         MainPollingThread* pollingThread, Tavu5Cryptoki* cryptoki,
                                         STRUCT_TOLMAR_TREE_ITEM record, wxStatusBar* statusBar)
    : ManagerDlg(parent, mgr::Text(Kind().dialogName), pollingThread, cryptoki, record, statusBar), m_keys(cryptoki) {
  // BeginFrame is given a factory that builds the list inside the box it supplies; the sizer it
  // returns is the column the button row joins below.
  wxFlexGridSizer* column = BeginFrame(ID_CBX_SLOT_LIST, [this](wxWindow* box) {
    m_lstSecretKeys = new wxListCtrl(box, ID_LST_ITEMS, wxDefaultPosition, wxSize(-1, 186),
                                     wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES, wxDefaultValidator,
                                     "ID_LST_ITEMS");
    m_lstSecretKeys->SetBackgroundColour(wxColour(255, 255, 255));
    return m_lstSecretKeys;
  });
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Each button gets proportion 1 in the row, so the four share its width equally.
  const auto addButton = [&](long buttonId, const wxString& label, const char* buttonName) {
    auto* button = new wxButton(this, buttonId, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                buttonName);
    buttons->Add(button, 1, wxLEFT | wxRIGHT, 5);
    return button;
  };
  m_btnAdd = addButton(ID_BTN_ADD, _("Add"), "ID_BTN_ADD");
  m_btnEdit = addButton(ID_BTN_EDIT, _("Edit"), "ID_BTN_EDIT");
  m_btnDelete = addButton(ID_BTN_DELETE, _("Delete"), "ID_BTN_DELETE");
  m_btnDeleteAll = addButton(ID_BTN_DELETE_ALL, _("Delete All"), "ID_BTN_DELETE_ALL");
  column->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 7);
  // EndFrame receives the IDs and names for the divider and static text, and the message for a
  // token without secret keys.
  EndFrame(column, {ID_LIN_DIV, "ID_LIN_DIV", ID_STATICTEXT1, "ID_STATICTEXT1"},
           _("There is no secret key found in the token."));

  // Columns are inserted only after EndFrame, once the list exists; each title is translated here
  // from its marked text.
  for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i)
    m_lstSecretKeys->InsertColumn(static_cast<long>(i), wxGetTranslation(kColumns[i].title), wxLIST_FORMAT_CENTRE,
                                  kColumns[i].width);

  Bind(wxEVT_CHOICE, &SecretKeyManagerDlg::OnCbxSlotListSelect, this, ID_CBX_SLOT_LIST);
  Bind(wxEVT_LIST_ITEM_SELECTED, &SecretKeyManagerDlg::OnLstSecretKeysItemSelect, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &SecretKeyManagerDlg::OnLstSecretKeysItemDeselect, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_COL_BEGIN_DRAG, &SecretKeyManagerDlg::OnLstSecretKeysColumnBeginDrag, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_COL_DRAGGING, &SecretKeyManagerDlg::OnLstItemsColumnDragging, this, ID_LST_ITEMS);
  Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnBtnAddClick, this, ID_BTN_ADD);
  Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnBtnEditClick, this, ID_BTN_EDIT);
  Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnBtnDeleteClick, this, ID_BTN_DELETE);
  Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnBtnDeleteAllClick, this, ID_BTN_DELETE_ALL);
  Bind(wxEVT_INIT_DIALOG, &SecretKeyManagerDlg::OnInit, this);

  FinishFrame(id, name);
  // Buttons stay disabled until OnInit has loaded the keys and EnableAllControls has weighed the
  // selection.
  for (wxButton* button : {m_btnAdd, m_btnEdit, m_btnDelete, m_btnDeleteAll}) button->Disable();
  SetMainStatus(mgr::Text(Kind().openingText));
}

SecretKeyManagerDlg::~SecretKeyManagerDlg() = default;

// ---------------------------------------------------------------------------
// Controls and the list

void SecretKeyManagerDlg::EnableAllControls(bool enable) {
  // All five controls are switched together first; when enabling, the checks below turn off again
  // what the records and selection do not allow. Example: three keys, row 1 selected on a key
  // whose modifiable flag is false, leaves list, Add, Delete and Delete All enabled and Edit
  // disabled.
  for (wxWindow* control : std::initializer_list<wxWindow*>{m_lstSecretKeys, m_btnAdd, m_btnEdit, m_btnDelete,
                                                             m_btnDeleteAll})
    control->Enable(enable);
  if (!enable) return;
  if (m_keys.Count() == 0) {
    m_btnEdit->Disable();
    m_btnDelete->Disable();
    m_btnDeleteAll->Disable();
  }
  // A selected row is checked against Count before Key is read, so a stale index past the end
  // disables nothing beyond Edit and Delete's usual rules.
  if (m_intSelectedRow < 0) {
    m_btnEdit->Disable();
    m_btnDelete->Disable();
  } else if (static_cast<CK_ULONG>(m_intSelectedRow) < m_keys.Count() &&
             !m_keys.Key(static_cast<size_t>(m_intSelectedRow)).modifiable) {
    m_btnEdit->Disable();
  }
}

void SecretKeyManagerDlg::InitializeKeyHandles() { m_keys.InitializeKeyHandles(); }

// Reads for the slot of this dialog's tree record with the session from ManagerDlg; only the
// records change, not the list.
CK_RV SecretKeyManagerDlg::GetSecretKeys() { return m_keys.GetSecretKeys(m_treeItem.ulSlotID, GetSession()); }

void SecretKeyManagerDlg::LoadSecretKeys() {
  // Rows and selection are dropped together, since row indexes must equal record indexes for the
  // selection handlers.
  if (m_lstSecretKeys->GetItemCount() > 0) m_lstSecretKeys->DeleteAllItems();
  m_intSelectedRow = -1;
  for (size_t i = 0; i < m_keys.Count(); ++i) {
    const CK_VEXA_SK_INFO& key = m_keys.Key(i);
    // Each record is inserted at its own index; a negative row means the insert failed, and the
    // remaining records are left out.
    const long row = m_lstSecretKeys->InsertItem(static_cast<long>(i), key.label);
    if (row < 0) break;
    m_lstSecretKeys->SetItem(row, 1, skt::TypeText(key.keyType, key.keyValueLen));
    m_lstSecretKeys->SetItem(row, 2, skt::ModifiableText(key.modifiable));
    m_lstSecretKeys->SetItem(row, 3, key.keyId);
    m_lstSecretKeys->EnsureVisible(row);
  }
  // Sizing runs after all rows exist, since autosizing measures their contents.
  for (int c = 0; c < 4; ++c) AdjustColumns(c, kColumns[c].width);
}

void SecretKeyManagerDlg::AdjustColumns(int column, int minWidth) {
  // The flag lets the dragging events these width changes raise pass instead of being vetoed.
  m_bAdjustingColumns = true;
  // The last column takes at least what the first three leave.
  if (column == 3) {
    // Example: a client width of 500 with the first three columns at 150, 50 and 80 leaves a
    // minimum of 220.
    minWidth = m_lstSecretKeys->GetClientSize().GetWidth();
    for (int c = 0; c < 3; ++c) minWidth -= m_lstSecretKeys->GetColumnWidth(c);
  }
  // Measured twice, by widest cell and by header, then set to the largest of those and minWidth,
  // so neither text is cut.
  m_lstSecretKeys->SetColumnWidth(column, wxLIST_AUTOSIZE);
  const int content = m_lstSecretKeys->GetColumnWidth(column);
  m_lstSecretKeys->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
  const int header = m_lstSecretKeys->GetColumnWidth(column);
  m_lstSecretKeys->SetColumnWidth(column, std::max({content, header, minWidth}));
  m_bAdjustingColumns = false;
}

// Restores the table's starting widths under the same flag as AdjustColumns.
void SecretKeyManagerDlg::ResetColumnWidths() {
  m_bAdjustingColumns = true;
  for (int c = 0; c < 4; ++c) m_lstSecretKeys->SetColumnWidth(c, kColumns[c].width);
  m_bAdjustingColumns = false;
}

// ---------------------------------------------------------------------------
// Opening

void SecretKeyManagerDlg::OnInit(wxInitDialogEvent& /*event*/) {
  // A Failure thrown in these steps is caught below, where the controls are enabled again and its
  // text shown.
  try {
    if (m_cbxSlotList->GetStringSelection().Contains(_("No Card Present")))
      FailMessage(_("There is no token present in the slot."));
    CardCalls calls(*this);
    EnableAllControls(false);
    SetStatus(_("Searching for secret keys . . ."));
    const CK_RV rv = GetSecretKeys();
    if (rv != CKR_OK) {
      // The card calls are ended before FailModule on this path, as they are on the success path
      // before the controls come back.
      calls.End();
      FailModule(rv, _("Failed to load secret keys."));
    }
    LoadSecretKeys();
    SetStatus(skt::FoundText(m_keys.Count()));
    // Every row's selected state is cleared after loading, so no row starts selected.
    if (m_keys.Count() > 0)
      for (long row = 0; row < m_lstSecretKeys->GetItemCount(); ++row)
        m_lstSecretKeys->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    calls.End();
    EnableAllControls(true);
    SetMainStatus(mgr::Text(Kind().whileOpenText));
  } catch (const Failure& failure) {
    // The first load ends the dialog only when the log-in is over.
    SetMainStatus(mgr::Text(Kind().whileOpenText));
    EnableAllControls(true);
    SetStatus(failure.text);
    EndFirstLoadIfLogInOver(failure.logInOver);
  }
}

void SecretKeyManagerDlg::OnCbxSlotListSelect(wxCommandEvent& /*event*/) {
  // The slot list stays disabled with its one slot: only the rows are
  // redrawn from the records.
  LoadSecretKeys();
}

// ---------------------------------------------------------------------------
// Selection and columns

void SecretKeyManagerDlg::OnLstSecretKeysItemSelect(wxListEvent& event) {
  // While an action runs, selection changes are vetoed so the row and buttons stay as the action
  // found them.
  if (m_bIsBusy) {
    event.Veto();
    return;
  }
  m_intSelectedRow = static_cast<int>(event.GetIndex());
  if (m_intSelectedRow < 0) return;
  // Edit follows the record's modifiable flag; Delete and Delete All need only a selected row.
  const bool modifiable = static_cast<CK_ULONG>(m_intSelectedRow) < m_keys.Count() &&
                          m_keys.Key(static_cast<size_t>(m_intSelectedRow)).modifiable;
  m_btnEdit->Enable(modifiable);
  m_btnDelete->Enable();
  m_btnDeleteAll->Enable();
}

void SecretKeyManagerDlg::OnLstSecretKeysItemDeselect(wxListEvent& event) {
  if (m_bIsBusy) {
    event.Veto();
    return;
  }
  // Without a selection Add is available, and Delete All only while records exist.
  m_btnAdd->Enable();
  m_btnEdit->Disable();
  m_btnDelete->Disable();
  m_btnDeleteAll->Enable(m_keys.Count() != 0);
  m_intSelectedRow = -1;
}

void SecretKeyManagerDlg::OnLstSecretKeysColumnBeginDrag(wxListEvent& event) { event.Veto(); }

void SecretKeyManagerDlg::OnLstItemsColumnDragging(wxListEvent& event) {
  // Width changes from AdjustColumns raise dragging events too; only those, marked by the flag,
  // are let through.
  if (m_bAdjustingColumns)
    event.Skip();
  else
    event.Veto();
}
