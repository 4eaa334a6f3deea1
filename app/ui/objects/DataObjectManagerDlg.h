// The data object manager: the token's data objects (at most ten) with
// their application, label, object identifier and type, and the deletion
// of the selected one or of all of them.
#pragma once

#include <wx/button.h>
#include <wx/listctrl.h>

#include "DataObjectStore.h"
#include "ManagerDlg.h"

class DataObjectManagerDlg : public ManagerDlg {
 public:
  static const long ID_CBX_SLOT_LIST;
  static const long ID_LST_ITEMS;
  static const long ID_BTN_DELETE;
  static const long ID_BTN_DELETE_ALL;
  static const long ID_LIN_DIV;
  static const long ID_LBL_STATUS;

  static constexpr int kWindowId = 0x7777;
  static constexpr const char* kWindowName = "TOLMAR_DATA_OBJECT_MANAGER_DLG";

  DataObjectManagerDlg(wxWindow* parent, int id, const wxString& name, MainPollingThread* pollingThread,
                       Tavu5Cryptoki* cryptoki, STRUCT_TOLMAR_TREE_ITEM record, wxStatusBar* statusBar);
  ~DataObjectManagerDlg() override;

  void EnableAllControls(bool enable) override;
  // Reads the token's data objects and fills the list; the module's result
  // (a failure shown in the status line).
  CK_RV LoadDataObjects();
  CK_RV GetDataObjects();
  void InitializeDataObjectHandles();
  // A text field's bytes as ASCII up to the first zero byte, without
  // trailing blanks and white space.
  static wxString StringifiedUTF8Char(const unsigned char* bytes, int length);

  const tolmar::dataobjects::DataObjectStore& Objects() const { return m_objects; }

 private:
  void OnInit(wxInitDialogEvent& event);
  void OnCbxSlotListSelect(wxCommandEvent& event);
  void OnListItemItemSelect(wxListEvent& event);
  void OnLstItemsItemDeselect(wxListEvent& event);
  void OnLstItemsColumnBeginDrag(wxListEvent& event);
  void OnLstItemsColumnDragging(wxListEvent& event);
  void OnBtnDeleteClick(wxCommandEvent& event);
  void OnBtnDeleteAllClick(wxCommandEvent& event);

  wxButton* m_btnDeleteAll = nullptr;
  wxButton* m_btnDelete = nullptr;
  wxListCtrl* m_lstItems = nullptr;
  tolmar::dataobjects::DataObjectStore m_objects;
  int m_intSelectedRow = -1;
  bool m_bAdjustingColumns = false;
};
