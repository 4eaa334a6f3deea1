/*
 * Builds the data object manager on the shared ManagerDlg frame, fills a four-column list from a
 * DataObjectStore that reads the token, and deletes the selected object or all of them. Rows are
 * inserted at the store's index, and the selected row is handed back to the store as that index.
 * Card work runs through RunCardOperation with a CardCalls scope. The exception is the first load
 * in OnInit, which holds BeginBusy and EndBusy itself and passes a log-in end to
 * EndFirstLoadIfLogInOver. The selection handlers return at once while the busy flag is set, so
 * reloads and deletions do not change the selection.
 */
#include "DataObjectManagerDlg.h"

#include <wx/intl.h>

#include "ManagerKinds.h"
#include "TolmarException.h"

namespace dob = tolmar::dataobjects;
namespace mgr = tolmar::managers;

// Each id is a fresh wxNewId value taken when the program's statics are initialised; the controls
// and the Bind calls below all refer to these.
const long DataObjectManagerDlg::ID_CBX_SLOT_LIST = wxNewId();
const long DataObjectManagerDlg::ID_LST_ITEMS = wxNewId();
const long DataObjectManagerDlg::ID_BTN_DELETE = wxNewId();
const long DataObjectManagerDlg::ID_BTN_DELETE_ALL = wxNewId();
const long DataObjectManagerDlg::ID_LIN_DIV = wxNewId();
const long DataObjectManagerDlg::ID_LBL_STATUS = wxNewId();

namespace {

// The data object entry of the manager kinds, looked up on every call and dereferenced. It
// supplies the dialog name, the main status text shown while opening and the main status text
// shown while the dialog is open.
const mgr::ManagerKind& Kind() { return *mgr::FindManagerKind(mgr::kDataObjectManager); }

// The three text columns are never narrower than this.
constexpr int kTextColumnWidth = 133;

}  // namespace

// The order matters. BeginFrame creates the list through the lambda, the button row is added, and
// EndFrame closes the column. The handlers are bound and the columns added. FinishFrame comes last
// because it fits the dialog again with everything in place.
DataObjectManagerDlg::DataObjectManagerDlg(wxWindow* parent, int id, const wxString& name,
                                           MainPollingThread* pollingThread, Tavu5Cryptoki* cryptoki,
                                           STRUCT_TOLMAR_TREE_ITEM record, wxStatusBar* statusBar)
    : ManagerDlg(parent, mgr::Text(Kind().dialogName), pollingThread, cryptoki, record, statusBar),
      m_objects(cryptoki) {
  // The lambda runs inside BeginFrame and is what sets m_lstItems, so nothing may use the list
  // before this call; `box` is the parent BeginFrame passes in.
  wxFlexGridSizer* column = BeginFrame(ID_CBX_SLOT_LIST, [this](wxWindow* box) {
    m_lstItems = new wxListCtrl(box, ID_LST_ITEMS, wxDefaultPosition, wxSize(-1, 186),
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES, wxDefaultValidator,
                                "ID_LST_ITEMS");
    m_lstItems->SetBackgroundColour(wxColour(255, 255, 255));
    return m_lstItems;
  });
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_btnDelete = new wxButton(this, ID_BTN_DELETE, _("Delete"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "ID_BTN_DELETE");
  buttons->Add(m_btnDelete, 1, wxLEFT | wxRIGHT, 5);
  m_btnDeleteAll = new wxButton(this, ID_BTN_DELETE_ALL, _("Delete All"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BTN_DELETE_ALL");
  buttons->Add(m_btnDeleteAll, 1, wxLEFT | wxRIGHT, 5);
  column->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 7);
  EndFrame(column, {ID_LIN_DIV, "ID_LIN_DIV", ID_LBL_STATUS, "ID_LBL_STATUS"},
           _("There is no data object found in the token."));

  Bind(wxEVT_CHOICE, &DataObjectManagerDlg::OnCbxSlotListSelect, this, ID_CBX_SLOT_LIST);
  Bind(wxEVT_LIST_ITEM_SELECTED, &DataObjectManagerDlg::OnListItemItemSelect, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &DataObjectManagerDlg::OnLstItemsItemDeselect, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_COL_BEGIN_DRAG, &DataObjectManagerDlg::OnLstItemsColumnBeginDrag, this, ID_LST_ITEMS);
  Bind(wxEVT_LIST_COL_DRAGGING, &DataObjectManagerDlg::OnLstItemsColumnDragging, this, ID_LST_ITEMS);
  Bind(wxEVT_BUTTON, &DataObjectManagerDlg::OnBtnDeleteClick, this, ID_BTN_DELETE);
  Bind(wxEVT_BUTTON, &DataObjectManagerDlg::OnBtnDeleteAllClick, this, ID_BTN_DELETE_ALL);
  // OnInit performs the first load as the dialog is initialised, before its modal loop runs.
  Bind(wxEVT_INIT_DIALOG, &DataObjectManagerDlg::OnInit, this);
  // Both buttons start disabled and are enabled only by OnInit after a load that found objects.
  m_btnDelete->Disable();
  m_btnDeleteAll->Disable();

  // The three text columns start at kTextColumnWidth and are autosized by LoadDataObjects. The
  // Type column keeps its 95 pixels.
  m_lstItems->InsertColumn(0, _("Application"), wxLIST_FORMAT_CENTRE, kTextColumnWidth);
  m_lstItems->InsertColumn(1, _("Label"), wxLIST_FORMAT_CENTRE, kTextColumnWidth);
  m_lstItems->InsertColumn(2, _("Object ID"), wxLIST_FORMAT_CENTRE, kTextColumnWidth);
  m_lstItems->InsertColumn(3, _("Type"), wxLIST_FORMAT_CENTRE, 95);
  FinishFrame(id, name);
}

DataObjectManagerDlg::~DataObjectManagerDlg() = default;

wxString DataObjectManagerDlg::StringifiedUTF8Char(const unsigned char* bytes, int length) {
  return tolmar::dataobjects::AsciiFieldText(bytes, length);
}

// Enables everything and then narrows it. With no objects, both buttons are off. With objects but
// no selection, only Delete is off. For example, 3 objects and m_intSelectedRow -1 leave the list
// and Delete All enabled and Delete disabled.
void DataObjectManagerDlg::EnableAllControls(bool enable) {
  m_lstItems->Enable(enable);
  m_btnDelete->Enable(enable);
  m_btnDeleteAll->Enable(enable);
  if (!enable) return;
  if (m_objects.Count() == 0) {
    m_btnDelete->Disable();
    m_btnDeleteAll->Disable();
  } else if (m_intSelectedRow < 0) {
    m_btnDelete->Disable();
  }
}

void DataObjectManagerDlg::InitializeDataObjectHandles() { m_objects.InitializeDataObjectHandles(); }

CK_RV DataObjectManagerDlg::GetDataObjects() { return m_objects.GetDataObjects(m_treeItem.ulSlotID, GetSession()); }

CK_RV DataObjectManagerDlg::LoadDataObjects() {
  // The list is emptied and the selection reset before the read, so a failed read leaves an empty
  // list with no selected row.
  if (m_lstItems->GetItemCount() > 0) m_lstItems->DeleteAllItems();
  m_intSelectedRow = -1;
  const CK_RV rv = GetDataObjects();
  // On failure the module's description goes to the status line and the result goes back to the
  // caller, which decides about a log-in end.
  if (rv != CKR_OK) {
    SetStatus(CryptokiException::GetErrDescription(rv, _("Failed to load data objects.")));
    return rv;
  }
  long inserted = 0;
  for (size_t i = 0; i < m_objects.Count(); ++i) {
    const CK_VEXA_DO_INFO& object = m_objects.Object(i);
    // A row the control refuses (negative index) is skipped and not counted, so its other columns
    // are never set.
    const long row = m_lstItems->InsertItem(static_cast<long>(i), object.application);
    if (row < 0) continue;
    ++inserted;
    m_lstItems->SetItem(row, 1, object.label);
    m_lstItems->SetItem(row, 2, object.objectId);
    m_lstItems->SetItem(row, 3, dob::TypeText(object.isPublic));
  }
  // Each text column is autosized to its content and then raised to the floor. A column that
  // autosizes to 90 becomes 133, while one at 200 stays 200. While m_bAdjustingColumns is set,
  // OnLstItemsColumnDragging lets dragging events through instead of vetoing them.
  if (inserted > 0) {
    m_bAdjustingColumns = true;
    for (int c = 0; c < 3; ++c) {
      m_lstItems->SetColumnWidth(c, wxLIST_AUTOSIZE);
      if (m_lstItems->GetColumnWidth(c) < kTextColumnWidth) m_lstItems->SetColumnWidth(c, kTextColumnWidth);
    }
    m_bAdjustingColumns = false;
    m_intSelectedRow = -1;
  }
  return CKR_OK;
}

void DataObjectManagerDlg::OnInit(wxInitDialogEvent& /*event*/) {
  // Busy is taken directly because this is not a handler run by RunCardOperation; it pauses
  // polling for the first read.
  BeginBusy();
  m_lstItems->Disable();
  m_btnDelete->Disable();
  m_btnDeleteAll->Disable();
  SetMainStatus(mgr::Text(Kind().openingText));
  SetStatus(_("Searching for data objects . . ."));
  const CK_RV rv = LoadDataObjects();
  if (rv == CKR_OK) {
    if (m_objects.Count() > 0) {
      // Clears the selected and focused state on every row so no row starts highlighted, matching
      // m_intSelectedRow of -1. This runs while the busy flag is set, so the selection handlers
      // return at once.
      for (long row = 0; row < m_lstItems->GetItemCount(); ++row)
        m_lstItems->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      EnableAllControls(true);
      SetStatus(dob::FoundText(m_objects.Count()));
    } else {
      // Nothing to work on: the user can only close the dialog.
      m_lstItems->Disable();
      m_btnDelete->Disable();
      m_btnDeleteAll->Disable();
      SetStatus(dob::FoundText(0));
    }
  }
  // The main status switches to the while-open text whatever the outcome. After a failed read, the
  // controls stay disabled with the failure text shown.
  SetMainStatus(mgr::Text(Kind().whileOpenText));
  EndBusy();
  // Busy ends first. A result that ends the log-in then makes the dialog end with 5115 once its
  // modal loop runs.
  EndFirstLoadIfLogInOver(tolmar::EndsLogIn(rv));
}

void DataObjectManagerDlg::OnCbxSlotListSelect(wxCommandEvent& /*event*/) {
  // The slot list stays disabled with its one slot; a reload still pauses
  // polling around its card calls.
  CardCalls calls(*this);
  // The result is dropped; a failure is already shown in the status line by LoadDataObjects.
  LoadDataObjects();
}

void DataObjectManagerDlg::OnListItemItemSelect(wxListEvent& event) {
  if (m_bIsBusy) return;
  // The list index is kept as the store index that Delete passes to Destroy.
  m_intSelectedRow = static_cast<int>(event.GetIndex());
  m_btnDelete->Enable();
  SetStatus(wxEmptyString);
}

void DataObjectManagerDlg::OnLstItemsItemDeselect(wxListEvent& /*event*/) {
  if (m_bIsBusy) return;
  m_intSelectedRow = -1;
  m_btnDelete->Disable();
}

// Users cannot resize the columns. Only the widths set by LoadDataObjects change them.
void DataObjectManagerDlg::OnLstItemsColumnBeginDrag(wxListEvent& event) { event.Veto(); }

void DataObjectManagerDlg::OnLstItemsColumnDragging(wxListEvent& event) {
  if (m_bAdjustingColumns)
    event.Skip();
  else
    event.Veto();
}

void DataObjectManagerDlg::OnBtnDeleteClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    // Checked before the log-in question, so an empty list or no selection fails with its own
    // message.
    if (m_objects.Count() == 0 || m_intSelectedRow < 0) FailMessage(_("There is no data object to be deleted."));
    const size_t row = static_cast<size_t>(m_intSelectedRow);
    const wxString failed = _("Failed to delete the data object.");
    CheckLoggedIn(failed);
    SetStatus(_("Preparing to delete the data object . . ."));
    const int answer =
        Confirm(_("Delete Data Object"),
                _("Such action can make the application that created this data object to stop working."));
    // A second check after the question covers the time the box was shown. A log-out then ends the
    // dialog with 5115 instead of deleting.
    CheckLoggedIn(failed);
    if (answer == wxID_NO) FailMessage(_("The data object has not been deleted because the operation was cancelled."));
    // wxID_IGNORE, when the box was destroyed while shown, leaves the handler with no message.
    if (answer != wxID_OK) return;
    CardCalls calls(*this);
    SetStatus(_("Deleting the data object . . ."));
    EnableAllControls(false);
    const CK_RV rv = m_objects.Destroy(GetSession(), row);
    if (rv != CKR_OK) {
      // Ends busy and the pause before throwing; the CardCalls destructor's own End() then does
      // nothing.
      calls.End();
      FailModule(rv, failed);
    }
    SetStatus(_("Refreshing data object list . . ."));
    // After a successful destroy the token is read again. A failed read reports a text saying the
    // deletion succeeded, through FailResult, which can still end the dialog for a log-in-ending
    // result.
    const CK_RV loaded = LoadDataObjects();
    calls.End();
    if (loaded != CKR_OK)
      FailResult(loaded, TolmarException::GetFullErrMessage(
                             _("The data object has been deleted successfully but failed to refresh data object list."),
                             wxEmptyString));
    m_intSelectedRow = -1;
    EnableAllControls(true);
    SetStatus(_("The data object has been deleted successfully."));
  });
}

void DataObjectManagerDlg::OnBtnDeleteAllClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    // The count is taken from the list rows, while the loop below runs over the store's objects.
    const long rows = m_lstItems->GetItemCount();
    if (rows == 0) FailMessage(_("There is no data object to be deleted."));
    const wxString failedAll = _("Failed to delete all data objects.");
    CheckLoggedIn(failedAll);
    const bool one = rows == 1;
    SetStatus(one ? _("Preparing to delete the data object . . .") : _("Preparing to delete all data objects . . ."));
    const int answer =
        Confirm(_("Delete All Data Objects"),
                one ? _("Such action can make the application that created this data object to stop working.")
                    : _("Such action can make the application that created these data objects to stop working."));
    // A failed question names the single object; a log-out, all of them.
    if (IsAutoLoggedOut(_("Failed to delete the data object."))) FailLoggedOut(failedAll);
    if (answer == wxID_NO) FailMessage(_("No data object has been deleted because the operation was cancelled."));
    if (answer != wxID_OK) return;
    CardCalls calls(*this);
    EnableAllControls(false);
    SetStatus(one ? _("Deleting the data object . . .") : _("Deleting all data objects . . ."));
    // Destroys by store index in order. The first failure stops the loop, and any later objects
    // are left in place.
    for (size_t i = 0; i < m_objects.Count(); ++i) {
      const CK_RV rv = m_objects.Destroy(GetSession(), i);
      if (rv != CKR_OK) {
        // The objects already destroyed stay listed; the token is not read again.
        calls.End();
        FailModule(rv, failedAll);
      }
    }
    // After every destroy succeeds, the store's handles are reset and the list emptied locally
    // instead of reading the token again.
    InitializeDataObjectHandles();
    m_lstItems->DeleteAllItems();
    m_intSelectedRow = -1;
    calls.End();
    EnableAllControls(true);
    SetStatus(_("All data objects have been deleted successfully."));
  });
}
