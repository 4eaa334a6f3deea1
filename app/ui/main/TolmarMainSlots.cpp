// The slot records, the slot tree's lookups and the details list.
#include "MainWindowPolling.h"
#include "Tavu5Cryptoki.h"
#include "TokenDetails.h"
#include "TolmarDebug.h"
#include "TolmarMain.h"

void TolmarFrame::InitializeTreeItems() { tolmar::slots::ResetRecords(m_pTreeItem); }

// Returns -1 when the tree has no root or no items below it. Otherwise the count of all
// descendants (recursive) bounds the record search.
int TolmarFrame::GetSlotTreeIndex(const wxTreeItemId& item) const {
  const wxTreeItemId root = m_treSlotList->GetRootItem();
  if (!root.IsOk()) return -1;
  const size_t items = m_treSlotList->GetChildrenCount(root, true);
  if (items == 0) return -1;
  return tolmar::slots::FindRecordOfItem(m_pTreeItem, items, item);
}

// Gives -1 when nothing usable is selected or the tree is empty.
int TolmarFrame::GetCurrentSlotTreeIndex() const { return GetSlotTreeIndex(m_treSlotList->GetSelection()); }

// The index is not checked, so the caller must pass a valid record index, such as one from
// GetCurrentSlotTreeIndex that is not -1.
int TolmarFrame::GetDefaultMaxPinLen(int index) const {
  return tolmar::slots::DefaultMaxPinLen(m_pTreeItem[index].sTokenInfo);
}

// Gives an empty string for a row or column out of range, rather than asking the control. Only the
// cell's text is read, because the mask is text alone.
wxString TolmarFrame::StringifiedCellContent(int row, int column) const {
  if (row < 0 || row >= m_lstSlotTokenInfo->GetItemCount() || column < 0 ||
      column >= m_lstSlotTokenInfo->GetColumnCount())
    return wxString();
  wxListItem item;
  item.SetId(row);
  item.SetColumn(column);
  item.SetMask(wxLIST_MASK_TEXT);
  m_lstSlotTokenInfo->GetItem(item);
  return item.GetText();
}

// Returns early on an empty list, so the columns are readjusted only when rows were actually
// removed.
void TolmarFrame::ClearLstSlotTokenInfo() {
  if (m_lstSlotTokenInfo->GetItemCount() < 1) return;
  m_lstSlotTokenInfo->DeleteAllItems();
  AdjustListCtrlColumns();
}

// Unlike ShowDetails, this leaves the column widths, the controls and the status text as they
// were.
void TolmarFrame::RefillDetails(const STRUCT_TOLMAR_TREE_ITEM& record) {
  m_lstSlotTokenInfo->DeleteAllItems();
  InsertDetailsRows(tolmar::details::AllRows(record));
}

// Row r takes its label from m_strRowLabel[r], so values must not outnumber the labels.
void TolmarFrame::InsertDetailsRows(const std::vector<wxString>& values) {
  for (size_t row = 0; row < values.size(); ++row) {
    const long item = m_lstSlotTokenInfo->InsertItem(static_cast<long>(row), m_strRowLabel[row]);
    m_lstSlotTokenInfo->SetItem(item, 1, values[row]);
  }
}

// Deselects before deleting the children. The root itself stays.
void TolmarFrame::ClearTreSlotList() {
  const wxTreeItemId root = m_treSlotList->GetRootItem();
  if (!root.IsOk() || m_treSlotList->GetChildrenCount(root, false) < 1) return;
  m_treSlotList->UnselectAll();
  m_treSlotList->DeleteChildren(root);
}

// Rows 0, 1, 2, ... with the label in column 0 and the value in column 1;
// then the controls of the record, the columns and the final status text.
void TolmarFrame::ShowDetails(const STRUCT_TOLMAR_TREE_ITEM& record, const tolmar::details::Details& details) {
  InsertDetailsRows(details.values);
  EnableAllControls(true, record);
  AdjustListCtrlColumns();
  SetStatus(details.status);
  m_lstSlotTokenInfo->Enable();
}

void TolmarFrame::OnTreSlotListSelectionChanged(wxTreeEvent& event) {
  dc.LOG("TolmarFrame::OnTreSlotListSelectionChanged(...) - ENTER", true);
  // Selection changes fired while the tree is being rebuilt are ignored.
  if (m_bRebuilding) return;
  const int index = GetSlotTreeIndex(event.GetItem());
  if (index < 0) return;
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];

  EnableAllControls(false);
  SetStatus(_("Retrieving slot and token info . . ."));
  dc.LOG("Retrieving slot and token info . . .", true);
  m_lstSlotTokenInfo->Disable();
  if (m_lstSlotTokenInfo->GetItemCount() > 0) {
    dc.LOG("m_lstSlotTokenInfo->DeleteAllItems()", true);
    m_lstSlotTokenInfo->DeleteAllItems();
  }
  // The pause lasts until the handler returns, on both paths, so polling stays off while the
  // details are built.
  PollingPause pause(*this);
  if (!record.bIsTokenPresent) {
    dc.LOG("!m_pTreeItem[m_intIndex].bIsTokenPresent", true);
    ShowDetails(record, tolmar::details::ForEmptySlot(record));
    return;
  }
  dc.LOG("m_pTreeItem[m_intIndex].bIsTokenPresent", true);
  // The result is written into the record itself. Even on failure, ForToken builds the rows and
  // the status from rv.
  const CK_RV rv = m_pCryptoki->GetTokenInfo(record.ulSlotID, &record.sTokenInfo);
  const tolmar::details::Details details = tolmar::details::ForToken(record, rv);
  SetStatus(_("Retrieving token info . . ."));
  ShowDetails(record, details);
  if (rv == CKR_OK) dc.LOG("GetTokenInfoThread::EXIT", true);
}

CK_RV TolmarFrame::UpdateTokenInfo(int index) {
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  CK_RV rv = CKR_OK;
  {
    // The pause covers only the module call and ends before any window work.
    PollingPause pause(*this);
    rv = m_pCryptoki->GetTokenInfo(record.ulSlotID, &record.sTokenInfo);
  }
  // On success the list is left untouched and only the PIN rule is applied. Only a failure
  // rebuilds the list from the error's details.
  if (rv == CKR_OK) {
    tolmar::details::ApplyPinToBeChangedRule(record);
    return rv;
  }
  const tolmar::details::Details details = tolmar::details::ForToken(record, rv);
  SetStatus(_("Retrieving token info . . ."));
  if (m_lstSlotTokenInfo->GetItemCount() > 0) m_lstSlotTokenInfo->DeleteAllItems();
  ShowDetails(record, details);
  return rv;
}

void TolmarFrame::EndLogIn(int index) {
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  {
    // Both module calls sit under one pause, so no polling pass runs between ending the log-in and
    // reading the slot again.
    PollingPause pause(*this);
    tolmar::slots::EndLogIn(*m_pCryptoki, record);
    tolmar::slots::ReadSlotAgain(*m_pCryptoki, record);
  }
  ShowRecordAgain(index);
}

// Returns an empty string unless the record's tree item exists and is selected. LookAtSlotsAgain
// takes a non-empty result as the status to show.
wxString TolmarFrame::ShowRecordAgain(int index) {
  STRUCT_TOLMAR_TREE_ITEM& record = m_pTreeItem[index];
  const wxTreeItemId item(record.idTreeItem.GetID());
  if (!item.IsOk()) return wxString();
  m_treSlotList->SetItemText(item, tolmar::slots::TreeItemText(record));
  m_treSlotList->SetItemImage(item, record.intSlotState);
  if (m_treSlotList->GetSelection() != item) return wxString();
  // Uses the stored rvTokenInfo, so no module call is made here. The controls and the status are
  // left to the caller.
  const tolmar::details::Details details = record.bIsTokenPresent
                                               ? tolmar::details::ForToken(record, record.rvTokenInfo)
                                               : tolmar::details::ForEmptySlot(record);
  m_lstSlotTokenInfo->DeleteAllItems();
  InsertDetailsRows(details.values);
  AdjustListCtrlColumns();
  return details.status;
}
