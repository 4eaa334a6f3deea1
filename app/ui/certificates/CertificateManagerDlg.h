// The certificate manager: the certificates of the logged-in token in one
// slot, each with the public and private key that belong to it, and the
// keys that belong to no certificate; View opens the certificate details,
// Export writes a certificate as a DER file. Import, Delete and Delete All
// are built but created hidden in this edition; import and deletion run on
// a worker thread that makes module calls only.
//
// The main window builds it on its stack with itself as parent, 0x6666 and
// "TOLMAR_CERTIFICATE_MANAGER_DLG", and runs it modally (see ManagerDlg for
// the end codes).
#pragma once

#include <vector>

#include <wx/button.h>
#include <wx/treectrl.h>

#include "CertificateDeletion.h"
#include "CertificateImport.h"
#include "CertificateRecords.h"
#include "CertificateWorker.h"
#include "ManagerDlg.h"

class CertificateManagerDlg : public ManagerDlg {
 public:
  static const long ID_CBX_SLOT_LIST;
  static const long ID_TRE_CERTIFICATES;
  static const long ID_BTN_VIEW;
  static const long ID_BTN_EXPORT;
  static const long ID_BTN_IMPORT;
  static const long ID_BTN_;
  static const long ID_BTN_DELETE_ALL;
  static const long ID_BTN_SET_AS_DEFAULT;
  static const long ID_BTN_NON_WIN_VIEW;
  static const long ID_BTN_NON_WIN_EXPORT;
  static const long ID_BTN_NON_WIN_IMPORT;
  static const long ID_BTN_NON_WIN_DELETE;
  static const long ID_BTN_NON_WIN_DELETE_ALL;
  static const long ID_STATICLINE1;
  static const long ID_STATICTEXT1;

  static constexpr int kWindowId = 0x6666;
  static constexpr const char* kWindowName = "TOLMAR_CERTIFICATE_MANAGER_DLG";

  CertificateManagerDlg(wxWindow* parent, wxWindowID id, const wxString& name, MainPollingThread* pollingThread,
                        Tavu5Cryptoki* cryptoki, const STRUCT_TOLMAR_TREE_ITEM& record, wxStatusBar* statusBar);
  ~CertificateManagerDlg() override;

  void EnableAllControls(bool enable) override;
  bool IsValidCertificateSelection() const;
  // Position of the selected item (of its parent when ofParent is not 0)
  // among the root's items; -1 when it is not one of them.
  int GetCertificateIndex(int ofParent) const;

  // Reads the token's certificates and keys again and rebuilds the tree;
  // polling must be paused. The first failing module result, the tree then
  // empty.
  CK_RV LoadCertificates();
  const CertificateStore& GetRecords() const { return m_store; }
  wxTreeCtrl* GetTree() const { return m_treCertificates; }

  // The button handlers; the second row's buttons call the first row's.
  void OnBtnViewClick(wxCommandEvent& event);
  void OnBtnExportClick(wxCommandEvent& event);
  void OnBtnImportClick(wxCommandEvent& event);
  void OnBtnDeleteClick(wxCommandEvent& event);
  void OnBtnDeleteAllClick(wxCommandEvent& event);
  void OnBtnSetAsDefaultClick(wxCommandEvent& event);

  // Starts the import worker (ImportCertificateCommand calls it once the
  // file and password are known); a thread that cannot start fails with
  // its text.
  void StartImport(int type, const wxString& path, const wxString& password);

 private:
  void BuildControls();
  void BindEvents();

  void OnInit(wxInitDialogEvent& event);
  void OnTreCertificatesCollapsing(wxTreeEvent& event);
  void OnTreCertificatesExpanding(wxTreeEvent& event);
  void OnTreCertificatesSelectionChanging(wxTreeEvent& event);
  void OnTreCertificatesSelectionChanged(wxTreeEvent& event);
  void OnBtnNonWinViewClick(wxCommandEvent& event);
  void OnBtnNonWinExportClick(wxCommandEvent& event);
  void OnBtnNonWinImportClick(wxCommandEvent& event);
  void OnBtnNonWinDeleteClick(wxCommandEvent& event);
  void OnBtnNonWinDeleteAllClick(wxCommandEvent& event);

  // The tree from the records: emptied, then filled unless `filled` is
  // false (a failed load leaves it empty).
  void RebuildTree(bool filled);
  void ExpandAllItems();
  void SelectLastItem(bool keepSelected);

  void StartDelete(int index);
  void StartDeleteAll(bool moreThanOne);
  void OnImportDone(tolmar::certificates::ImportResult result);
  void OnDeleteDone(tolmar::certificates::DeleteResult result);
  void OnDeleteAllDone(tolmar::certificates::DeleteResult result, bool moreThanOne);
  // A deletion's progress, posted by the worker.
  void ShowDeleteStep(tolmar::certificates::DeleteStep step);

  wxTreeCtrl* m_treCertificates = nullptr;
  wxSizer* m_szrFirstRow = nullptr;
  wxSizer* m_szrSecondRow = nullptr;
  // The buttons all rules act on: the second row's.
  wxButton* m_btnView = nullptr;
  wxButton* m_btnExport = nullptr;
  wxButton* m_btnImport = nullptr;
  wxButton* m_btnDelete = nullptr;
  wxButton* m_btnDeleteAll = nullptr;

  CertificateStore m_store;
  CertificateWorker m_worker{this};
};
