// The secret key manager: the token's secret keys (at most ten) with their
// label, type, modifiable flag and key ID, and the actions that add a key,
// edit one's label, key ID and usage flags, and delete one or all of them.
// Adding and editing go through the secret key properties form; this
// dialog writes the result to the token and reads the list again.
// Construction and the list: SecretKeyManagerDlg.cpp; the four actions:
// SecretKeyManagerActions.cpp.
#pragma once

#include <functional>

#include <wx/button.h>
#include <wx/listctrl.h>

#include "ManagerDlg.h"
#include "SecretKeyStore.h"

class SecretKeyManagerDlg : public ManagerDlg {
 public:
  static const long ID_CBX_SLOT_LIST;
  static const long ID_LST_ITEMS;
  static const long ID_BTN_ADD;
  static const long ID_BTN_EDIT;
  static const long ID_BTN_DELETE;
  static const long ID_BTN_DELETE_ALL;
  static const long ID_LIN_DIV;
  static const long ID_STATICTEXT1;

  static constexpr int kWindowId = 0x8888;
  static constexpr const char* kWindowName = "TOLMAR_SECRET_KEY_MANAGER_DLG";

  SecretKeyManagerDlg(wxWindow* parent, int id, const wxString& name, MainPollingThread* pollingThread,
                      Tavu5Cryptoki* cryptoki, STRUCT_TOLMAR_TREE_ITEM record, wxStatusBar* statusBar);
  ~SecretKeyManagerDlg() override;

  void EnableAllControls(bool enable) override;
  void InitializeKeyHandles();
  // Reads the token's secret keys into the records; the caller has polling
  // paused.
  CK_RV GetSecretKeys();
  // Fills the list from the records; no card call.
  void LoadSecretKeys();
  void AdjustColumns(int column, int minWidth);

  const tolmar::secretkeys::SecretKeyStore& Keys() const { return m_keys; }
  int GetSelectedRow() const { return m_intSelectedRow; }

 private:
  void OnInit(wxInitDialogEvent& event);
  void OnCbxSlotListSelect(wxCommandEvent& event);
  void OnLstSecretKeysItemSelect(wxListEvent& event);
  void OnLstSecretKeysItemDeselect(wxListEvent& event);
  void OnLstSecretKeysColumnBeginDrag(wxListEvent& event);
  void OnLstItemsColumnDragging(wxListEvent& event);
  void OnBtnAddClick(wxCommandEvent& event);
  void OnBtnEditClick(wxCommandEvent& event);
  void OnBtnDeleteClick(wxCommandEvent& event);
  void OnBtnDeleteAllClick(wxCommandEvent& event);

  // The four columns at their first widths (an empty list).
  void ResetColumnWidths();
  // The card phase of an action, busy with polling paused: the write, then
  // the list read again; a failure of either is thrown.
  void WriteThenReload(const wxString& progress, const std::function<CK_RV()>& write,
                       const std::function<wxString(CK_RV)>& writeFailure, const wxString& reloadContext);
  // Runs the properties form modally, this dialog disabled meanwhile.
  int RunPropertiesForm(class SecretKeyPropertiesDlg& form);

  bool m_bAdjustingColumns = false;
  tolmar::secretkeys::SecretKeyStore m_keys;
  int m_intSelectedRow = -1;

  wxButton* m_btnDeleteAll = nullptr;
  wxButton* m_btnEdit = nullptr;
  wxButton* m_btnDelete = nullptr;
  wxButton* m_btnAdd = nullptr;
  wxListCtrl* m_lstSecretKeys = nullptr;
};
