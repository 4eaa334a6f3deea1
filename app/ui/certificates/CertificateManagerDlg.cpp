// Construction, the tree and its events, the control rules, the first load,
// View and Export. Import and deletion: CertificateManagerWork.cpp.
#include "CertificateManagerDlg.h"

#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "CertificateDiscovery.h"
#include "CertificateExport.h"
#include "CertificateTree.h"
#include "CertificateViewerDlg.h"
#include "ManagerKinds.h"
#include "Tavu5Cryptoki.h"
#include "TolmarException.h"

#include "res/crypto_certificate.xpm"
#include "res/crypto_key.xpm"

namespace certs = tolmar::certificates;
namespace managers = tolmar::managers;

// Each ID comes from wxNewId when static objects are initialised, so the values differ between
// controls but are not fixed numbers; BindEvents and FindWindow use these members, never a
// literal.
const long CertificateManagerDlg::ID_CBX_SLOT_LIST = wxNewId();
const long CertificateManagerDlg::ID_TRE_CERTIFICATES = wxNewId();
const long CertificateManagerDlg::ID_BTN_VIEW = wxNewId();
const long CertificateManagerDlg::ID_BTN_EXPORT = wxNewId();
const long CertificateManagerDlg::ID_BTN_IMPORT = wxNewId();
// ID_BTN_ is the first row's Delete button; BindEvents routes it to OnBtnDeleteClick.
const long CertificateManagerDlg::ID_BTN_ = wxNewId();
const long CertificateManagerDlg::ID_BTN_DELETE_ALL = wxNewId();
const long CertificateManagerDlg::ID_BTN_SET_AS_DEFAULT = wxNewId();
const long CertificateManagerDlg::ID_BTN_NON_WIN_VIEW = wxNewId();
const long CertificateManagerDlg::ID_BTN_NON_WIN_EXPORT = wxNewId();
const long CertificateManagerDlg::ID_BTN_NON_WIN_IMPORT = wxNewId();
const long CertificateManagerDlg::ID_BTN_NON_WIN_DELETE = wxNewId();
const long CertificateManagerDlg::ID_BTN_NON_WIN_DELETE_ALL = wxNewId();
const long CertificateManagerDlg::ID_STATICLINE1 = wxNewId();
const long CertificateManagerDlg::ID_STATICTEXT1 = wxNewId();

namespace {

// Looks up the certificate manager's kind record on each call and dereferences it, so
// FindManagerKind must find kCertificateManager; the dialog name and the status texts come from
// this record.
const managers::ManagerKind& Kind() { return *managers::FindManagerKind(managers::kCertificateManager); }

// Every button gets the default position, size and style; the name string is set as the window's
// name.
wxButton* MakeButton(wxWindow* parent, long id, const wxString& label, const char* name) {
  return new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name);
}

// Undoes the dialog's own disabling on every way out of Export.
class EnableOnExit {
 public:
  // Holds the window without owning it; the window must outlive the guard, which in Export is the
  // dialog itself.
  explicit EnableOnExit(wxWindow* window) : m_window(window) {}
  // Enable() with no argument turns the window back on when the guard leaves scope, however that
  // scope is left.
  ~EnableOnExit() { m_window->Enable(); }
  EnableOnExit(const EnableOnExit&) = delete;
  EnableOnExit& operator=(const EnableOnExit&) = delete;

 private:
  wxWindow* m_window;
};

}  // namespace

// The steps run in this order: the controls are built and the events bound, the second-row buttons
// are fetched, everything is disabled and the unused buttons hidden, and only then is the frame
// finished and sized. The tokens are read later, in OnInit, not here.
CertificateManagerDlg::CertificateManagerDlg(wxWindow* parent, wxWindowID id, const wxString& name,
                                             MainPollingThread* pollingThread, Tavu5Cryptoki* cryptoki,
                                             const STRUCT_TOLMAR_TREE_ITEM& record, wxStatusBar* statusBar)
    : ManagerDlg(parent, managers::Text(Kind().dialogName), pollingThread, cryptoki, record, statusBar,
                 ParentOnEnd::Enabled) {
  BuildControls();
  BindEvents();
  // FindWindow searches this dialog's children by ID. These pointers must be set before
  // EnableAllControls, which dereferences all five without a null check.
  m_btnView = dynamic_cast<wxButton*>(FindWindow(ID_BTN_NON_WIN_VIEW));
  m_btnExport = dynamic_cast<wxButton*>(FindWindow(ID_BTN_NON_WIN_EXPORT));
  m_btnImport = dynamic_cast<wxButton*>(FindWindow(ID_BTN_NON_WIN_IMPORT));
  m_btnDelete = dynamic_cast<wxButton*>(FindWindow(ID_BTN_NON_WIN_DELETE));
  m_btnDeleteAll = dynamic_cast<wxButton*>(FindWindow(ID_BTN_NON_WIN_DELETE_ALL));
  // The controls stay off until OnInit's load decides what may be used.
  EnableAllControls(false);
  // This edition shows only View and Export.
  m_szrFirstRow->ShowItems(false);
  // Hiding the first row's sizer items leaves all six of its buttons unreachable. In the second
  // row only Import, Delete and Delete All are hidden, so the second-row View and Export are the
  // ones the user sees.
  m_btnImport->Hide();
  m_btnDelete->Hide();
  m_btnDeleteAll->Hide();

  FinishFrame(id, name);
  // Laying out after the hides lets the sizers drop the hidden buttons, and Fit then shrinks the
  // dialog to what is shown; SetSizeHints makes that size the minimum.
  Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  // Centred at the size it is shown with, not the wider one of the first fit.
  Centre();
}

// wxID_IGNORE is the end code used when the dialog is destroyed while it is still modal.
CertificateManagerDlg::~CertificateManagerDlg() {
  // The base class's destructor would find the modal loop already gone
  // after this one's members; end it here as it would.
  if (IsModal()) EndManager(wxID_IGNORE);
}

// Builds from top to bottom: the frame with the tree as its main control, the six-button first
// row, the five-button second row, then the closing part with the no-certificate text, and last
// the tree's pictures and hidden root. The tree must already exist when the image list and the
// root are added.
void CertificateManagerDlg::BuildControls() {
  // The lambda stores the new tree in m_treCertificates and returns it to BeginFrame; the column
  // sizer that comes back receives both button rows.
  wxFlexGridSizer* column = BeginFrame(ID_CBX_SLOT_LIST, [this](wxWindow* parent) {
    // The root is hidden, so the certificate items show as top-level entries. wxTR_SINGLE allows
    // at most one selected item, which GetSelection relies on.
    m_treCertificates = new wxTreeCtrl(parent, ID_TRE_CERTIFICATES, wxDefaultPosition, wxSize(-1, 186),
                                       wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT |
                                           wxTR_SINGLE,
                                       wxDefaultValidator, "ID_TRE_CERTIFICATES");
    return m_treCertificates;
  });

  // One row of six cells, one for each entry in the table below.
  auto* firstRow = new wxGridSizer(1, 6, 0, 0);
  // The labels are only marked with wxTRANSLATE here, so the table can hold plain literals;
  // wxGetTranslation translates each one when its button is made.
  const struct {
    long id;
    const char* label;
    const char* name;
  } first[] = {
      {ID_BTN_VIEW, wxTRANSLATE("View"), "ID_BTN_VIEW"},
      {ID_BTN_EXPORT, wxTRANSLATE("Export"), "ID_BTN_EXPORT"},
      {ID_BTN_IMPORT, wxTRANSLATE("Import"), "ID_BTN_IMPORT"},
      {ID_BTN_, wxTRANSLATE("Delete"), "ID_BTN_"},
      {ID_BTN_DELETE_ALL, wxTRANSLATE("Delete All"), "ID_BTN_DELETE_ALL"},
      {ID_BTN_SET_AS_DEFAULT, wxTRANSLATE("Set as Default"), "ID_BTN_SET_AS_DEFAULT"},
  };
  // Every button gets a 5-pixel left border; only Set as Default, the last cell, also gets a right
  // one, which closes the row's edge.
  for (const auto& b : first)
    firstRow->Add(MakeButton(this, b.id, wxGetTranslation(b.label), b.name), 1,
                  b.id == ID_BTN_SET_AS_DEFAULT ? wxLEFT | wxRIGHT | wxEXPAND : wxLEFT | wxEXPAND, 5);
  column->Add(firstRow, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 5);
  m_szrFirstRow = firstRow;

  // A box sizer of five buttons with equal stretch. View is added on its own with no border, so
  // each of the other four sits 5 pixels to the right of its neighbour.
  auto* secondRow = new wxBoxSizer(wxHORIZONTAL);
  secondRow->Add(MakeButton(this, ID_BTN_NON_WIN_VIEW, _("View"), "ID_BTN_NON_WIN_VIEW"), 1,
                 wxALIGN_CENTER_VERTICAL, 0);
  const struct {
    long id;
    const char* label;
    const char* name;
  } second[] = {
      {ID_BTN_NON_WIN_EXPORT, wxTRANSLATE("Export"), "ID_BTN_NON_WIN_EXPORT"},
      {ID_BTN_NON_WIN_IMPORT, wxTRANSLATE("Import"), "ID_BTN_NON_WIN_IMPORT"},
      {ID_BTN_NON_WIN_DELETE, wxTRANSLATE("Delete"), "ID_BTN_NON_WIN_DELETE"},
      {ID_BTN_NON_WIN_DELETE_ALL, wxTRANSLATE("Delete All"), "ID_BTN_NON_WIN_DELETE_ALL"},
  };
  for (const auto& b : second)
    secondRow->Add(MakeButton(this, b.id, wxGetTranslation(b.label), b.name), 1, wxLEFT | wxALIGN_CENTER_VERTICAL,
                   5);
  column->Add(secondRow, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 5);
  m_szrSecondRow = secondRow;

  // The text shown when the token holds no certificate, together with the IDs for the separating
  // line and for the text label.
  EndFrame(column, {ID_STATICLINE1, "ID_STATICLINE1", ID_STATICTEXT1, "ID_STATICTEXT1"},
           _("There is no certificate found in the token."));

  // Picture 0 tells a certificate item, picture 1 a key.
  auto* images = new wxImageList(16, 16, true, 2);
  // The order of the two Adds fixes each picture's index.
  images->Add(wxBitmap(IDR_CRYPTO_CERTIFICATE_xpm));
  images->Add(wxBitmap(IDR_CRYPTO_KEY_xpm));
  // AssignImageList hands the list over to the tree, which deletes it; it must not be freed here.
  m_treCertificates->AssignImageList(images);
  // The root is never shown. Every certificate item is appended under it, and GetCertificateIndex
  // counts its children.
  m_treCertificates->AddRoot(wxEmptyString);
}

// A Bind with an ID only receives events from the control with that ID. The second-row buttons
// have their own handlers, and those forward to the first row's.
void CertificateManagerDlg::BindEvents() {
  Bind(wxEVT_TREE_ITEM_COLLAPSING, &CertificateManagerDlg::OnTreCertificatesCollapsing, this, ID_TRE_CERTIFICATES);
  Bind(wxEVT_TREE_ITEM_EXPANDING, &CertificateManagerDlg::OnTreCertificatesExpanding, this, ID_TRE_CERTIFICATES);
  Bind(wxEVT_TREE_SEL_CHANGED, &CertificateManagerDlg::OnTreCertificatesSelectionChanged, this, ID_TRE_CERTIFICATES);
  Bind(wxEVT_TREE_SEL_CHANGING, &CertificateManagerDlg::OnTreCertificatesSelectionChanging, this,
       ID_TRE_CERTIFICATES);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnViewClick, this, ID_BTN_VIEW);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnExportClick, this, ID_BTN_EXPORT);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnImportClick, this, ID_BTN_IMPORT);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnDeleteClick, this, ID_BTN_);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnDeleteAllClick, this, ID_BTN_DELETE_ALL);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnSetAsDefaultClick, this, ID_BTN_SET_AS_DEFAULT);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnNonWinViewClick, this, ID_BTN_NON_WIN_VIEW);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnNonWinExportClick, this, ID_BTN_NON_WIN_EXPORT);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnNonWinImportClick, this, ID_BTN_NON_WIN_IMPORT);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnNonWinDeleteClick, this, ID_BTN_NON_WIN_DELETE);
  Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnBtnNonWinDeleteAllClick, this, ID_BTN_NON_WIN_DELETE_ALL);
  // OnInit runs when the dialog is initialised for showing, and the first load happens there.
  Bind(wxEVT_INIT_DIALOG, &CertificateManagerDlg::OnInit, this);
}

// ---------------------------------------------------------------------------
// Control rules

void CertificateManagerDlg::EnableAllControls(bool enable) {
  // In debug builds, a call from any thread other than the main one asserts.
  wxASSERT_MSG(wxIsMainThread(), "the certificate manager's controls change on the main thread only");
  m_treCertificates->Enable(enable);
  // Turns the tree and all five second-row buttons on or off together; when turning them off,
  // nothing else is checked.
  for (wxButton* button : {m_btnView, m_btnImport, m_btnExport, m_btnDelete, m_btnDeleteAll}) button->Enable(enable);
  if (!enable) return;
  // Then narrows the set: an empty tree leaves Delete All off, and a missing or key selection
  // leaves View, Export and Delete off. Example: with a certificate selected all five are on; with
  // a key under it selected only Import and Delete All are on.
  if (m_treCertificates->GetChildrenCount(m_treCertificates->GetRootItem(), false) == 0) m_btnDeleteAll->Disable();
  if (!IsValidCertificateSelection())
    for (wxButton* button : {m_btnView, m_btnExport, m_btnDelete}) button->Disable();
}

// True only when an item is selected and it shows the certificate picture; key items and no
// selection both give false.
bool CertificateManagerDlg::IsValidCertificateSelection() const {
  const wxTreeItemId selected = m_treCertificates->GetSelection();
  return selected.IsOk() && m_treCertificates->GetItemImage(selected) == certs::kCertificateImage;
}

// Walks the root's children in order, counting up, until it meets the selected item (or, when
// ofParent is non-zero, that item's parent). Example: root children A, B and C with a key under B
// selected give -1 for ofParent 0, since the key is not a root child, and 1 for ofParent 1.
int CertificateManagerDlg::GetCertificateIndex(int ofParent) const {
  wxTreeItemId item = m_treCertificates->GetSelection();
  if (!item.IsOk()) return -1;
  // The parent of a top-level item is the hidden root, which is not among the root's children, so
  // a non-zero ofParent on a certificate item gives -1.
  if (ofParent != 0) item = m_treCertificates->GetItemParent(item);
  const wxTreeItemId root = m_treCertificates->GetRootItem();
  wxTreeItemIdValue cookie;
  int index = 0;
  for (wxTreeItemId child = m_treCertificates->GetFirstChild(root, cookie); child.IsOk();
       child = m_treCertificates->GetNextChild(root, cookie), ++index)
    if (child == item) return index;
  return -1;
}

// ---------------------------------------------------------------------------
// The tree

CK_RV CertificateManagerDlg::LoadCertificates() {
  // The load fills m_store in place. The tree is rebuilt from the store only when the load
  // succeeded; otherwise the tree is just emptied.
  const CK_RV rv = certs::LoadCertificateRecords(*m_pCryptoki, GetSession(), m_store);
  RebuildTree(rv == CKR_OK);
  return rv;
}

void CertificateManagerDlg::RebuildTree(bool filled) {
  wxASSERT_MSG(wxIsMainThread(), "the certificate tree changes on the main thread only");
  const wxTreeItemId root = m_treCertificates->GetRootItem();
  // Only the root's children are removed, so the hidden root and the image list stay.
  m_treCertificates->DeleteChildren(root);
  if (!filled) return;
  // Each tree item becomes a top-level entry with its own picture, and each of its child texts
  // becomes a key entry beneath it; no selection is made.
  for (const certs::CertificateTreeItem& item : certs::TreeItems(m_store)) {
    const wxTreeItemId added = m_treCertificates->AppendItem(root, item.text, item.image);
    for (const wxString& child : item.children) m_treCertificates->AppendItem(added, child, certs::kKeyImage);
  }
  // Expansion comes only after all items exist, since ExpandAllChildren acts on the children that
  // are already there.
  ExpandAllItems();
}

// Expands every top-level item with all its descendants. OnTreCertificatesExpanding vetoes
// expanding events while busy, and the done handlers call this again after EndBusy.
void CertificateManagerDlg::ExpandAllItems() {
  const wxTreeItemId root = m_treCertificates->GetRootItem();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = m_treCertificates->GetFirstChild(root, cookie); child.IsOk();
       child = m_treCertificates->GetNextChild(root, cookie))
    m_treCertificates->ExpandAllChildren(child);
}

// Does nothing on an empty tree. With keepSelected true the last top-level item stays selected;
// with false it is selected and then cleared, leaving nothing selected.
void CertificateManagerDlg::SelectLastItem(bool keepSelected) {
  const wxTreeItemId last = m_treCertificates->GetLastChild(m_treCertificates->GetRootItem());
  if (!last.IsOk()) return;
  m_treCertificates->SelectItem(last);
  if (keepSelected) return;
  // The single-selection tree keeps a current item until Unselect.
  m_treCertificates->Unselect();
  m_treCertificates->UnselectAll();
}

// While m_bIsBusy, the base's busy flag, is set, this handler and the two below veto collapsing,
// expanding and selection changes, so the tree stays as it is while an operation runs.
void CertificateManagerDlg::OnTreCertificatesCollapsing(wxTreeEvent& event) {
  if (m_bIsBusy) event.Veto();
}

void CertificateManagerDlg::OnTreCertificatesExpanding(wxTreeEvent& event) {
  if (m_bIsBusy) event.Veto();
}

void CertificateManagerDlg::OnTreCertificatesSelectionChanging(wxTreeEvent& event) {
  if (m_bIsBusy) event.Veto();
}

// Only adjusts View, Export and Delete: they go on when the new selection is a certificate and off
// when it is a key. With no selection nothing changes, and Import and Delete All are left to
// EnableAllControls.
void CertificateManagerDlg::OnTreCertificatesSelectionChanged(wxTreeEvent& /*event*/) {
  if (m_bIsBusy) return;
  const wxTreeItemId selected = m_treCertificates->GetSelection();
  if (!selected.IsOk()) return;
  const bool certificate = m_treCertificates->GetItemImage(selected) == certs::kCertificateImage;
  for (wxButton* button : {m_btnView, m_btnExport, m_btnDelete}) button->Enable(certificate);
}

// ---------------------------------------------------------------------------
// The first load

void CertificateManagerDlg::OnInit(wxInitDialogEvent& /*event*/) {
  // The parent window is disabled here, before the load.
  if (m_pParentWindow) m_pParentWindow->Disable();
  SetMainStatus(managers::Text(Kind().openingText));
  EnableAllControls(false);
  SetStatus(_("Searching for certificates . . ."));
  CK_RV rv = CKR_OK;
  {
    // PollingPause holds polling off only for this inner block. The load therefore runs with
    // polling paused, as LoadCertificates requires, and polling resumes before any status text is
    // set.
    PollingPause pause(*this);
    rv = LoadCertificates();
  }
  if (rv != CKR_OK) {
    // The dialog stays open with its controls disabled until it is closed,
    // unless the log-in is over.
    SetMainStatus(managers::Text(Kind().whileOpenText));
    SetStatus(CryptokiException::GetErrDescription(rv, _("Failed to load certificates.")));
    EndFirstLoadIfLogInOver(tolmar::EndsLogIn(rv));
    return;
  }
  // Both counts are cast to int before they are added. Example: 2 public and 3 private keys give
  // 5.
  const int keys = static_cast<int>(m_store.m_ulPublicKeyCount) + static_cast<int>(m_store.m_ulPrivateKeyCount);
  // A non-empty store selects the first top-level item. With no certificate and no key nothing is
  // selected, so EnableAllControls then leaves View, Export and Delete off.
  if (m_store.m_ulCertificateCount != 0 || keys > 0) {
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = m_treCertificates->GetFirstChild(m_treCertificates->GetRootItem(), cookie);
    if (first.IsOk()) m_treCertificates->SelectItem(first);
  }
  EnableAllControls(true);
  SetStatus(certs::LoadCountText(m_store));
  // Called directly with an empty event, since the handler ignores its argument; it re-applies the
  // View, Export and Delete rule to the selection made above.
  wxTreeEvent applied;
  OnTreCertificatesSelectionChanged(applied);
  SetMainStatus(managers::Text(Kind().whileOpenText));
}

// ---------------------------------------------------------------------------
// View and Export

void CertificateManagerDlg::OnBtnViewClick(wxCommandEvent& /*event*/) {
  // The operation runs as a lambda inside RunCardOperation, and the same context text heads each
  // failure.
  RunCardOperation([this] {
    const wxString context = _("Failed to load certificate details.");
    CheckLoggedIn(context);
    SetStatus(_("Loading certificate details . . ."));
    // The selection must be a top-level item whose position is below the certificate count,
    // because that position indexes m_hCertificates. Example: with 3 certificates and the fourth
    // item selected, the index is 3, which fails the check.
    const int index = GetCertificateIndex(0);
    if (index < 0 || static_cast<CK_ULONG>(index) >= m_store.m_ulCertificateCount)
      Fail(TolmarException::GetCertificateErrDescription(TOLMAR_CERT_ID_INVALID, context));
    std::vector<unsigned char> value;
    CK_RV rv = CKR_OK;
    {
      // CardCalls is scoped to the module call alone; it ends before any failure is reported or
      // the viewer is shown.
      CardCalls calls(*this);
      rv = certs::ReadCertificateValue(*m_pCryptoki, GetSession(), m_store.m_hCertificates[index], value);
    }
    if (rv != CKR_OK) FailModule(rv, context);
    if (value.empty()) Fail(TolmarException::GetCertificateErrDescription(TOLMAR_CERT_DATA_INVALID, context));
    // The details dialog takes the bytes: its only working copy is private
    // and goes with it.
    CertificateViewerDlg viewer(this, CertificateViewerDlg::kWindowId, CertificateViewerDlg::kWindowName, value);
    // ShowModal blocks until the viewer is closed; only then is the tree expanded and the controls
    // turned on again.
    viewer.ShowModal();
    ExpandAllItems();
    EnableAllControls(true);
    SetStatus(_("Certificate Details window has been closed."));
  });
}

void CertificateManagerDlg::OnBtnExportClick(wxCommandEvent& /*event*/) {
  RunCardOperation([this] {
    const wxString context = _("Failed to export the certificate.");
    // Unlike View, Export first checks that the selection is a certificate, before the log-in
    // check.
    if (!IsValidCertificateSelection()) FailMessage(_("Please select a certificate to be exported."));
    CheckLoggedIn(context);
    SetStatus(_("Preparing to export the certificate . . ."));
    const int index = GetCertificateIndex(0);
    if (index < 0 || static_cast<CK_ULONG>(index) >= m_store.m_ulCertificateCount)
      Fail(TolmarException::GetCertificateErrDescription(TOLMAR_CERT_ID_INVALID, context));

    // The dialog is disabled while the file chooser is shown and the file is written; the guard
    // re-enables it however the lambda is left.
    Disable();
    EnableOnExit enable(this);
    wxString path;
    {
      // Polling stays paused while the user chooses the file.
      PollingPause pause(*this);
      {
        // The suggested file name is built from the certificate's subject text with a .cer ending;
        // wxFD_OVERWRITE_PROMPT asks before an existing file is replaced.
        wxFileDialog chooser(this, _("Export Certificate"), wxEmptyString,
                             certs::GetCleanFileName(m_store.m_certificates[index].subjectText, ".cer"),
                             "Certificate Files (*.cer)|*.cer", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // Cancelling leaves path empty, which the check below reports as a cancelled export.
        if (chooser.ShowModal() == wxID_OK) path = chooser.GetPath();
      }
      wxMilliSleep(250);
      if (path.empty()) FailMessage(_("Certificate has not been exported because the operation was cancelled."));
      // Checked again after the chooser closes, since the log-in may have ended while it was
      // shown.
      CheckLoggedIn(context);
    }
    SetStatus(_("Exporting the certificate . . ."));

    // The value is read again from the token rather than taken from the store.
    std::vector<unsigned char> value;
    CK_RV rv = CKR_OK;
    bool written = false;
    int error = 0;
    {
      CardCalls calls(*this);
      rv = certs::ReadCertificateValue(*m_pCryptoki, GetSession(), m_store.m_hCertificates[index], value);
      // The file is written only after a successful, non-empty read, inside the same CardCalls
      // scope; when the write fails, error receives the system error code.
      if (rv == CKR_OK && !value.empty()) written = certs::WriteCertificateFile(path, value, &error);
    }
    // Failures are reported in this order: the read, then an empty value, then the write.
    if (rv != CKR_OK) FailModule(rv, context);
    if (value.empty()) FailMessage(context);
    // The system's own words for what went wrong (a full disk, no right to
    // write there); the file that was there before is left as it was.
    if (!written) Fail(TolmarException::GetFullErrMessage(context, wxSysErrorMsgStr(error)));
    SetStatus(_("Certificate has been exported successfully."));
    ShowMessage(_("Export Certificate"),
                wxString::Format("%s\n%s %s", _("Certificate has been exported successfully."),
                                 _("Complete path to exported certificate:"), certs::WrapPathForDisplay(path)));
    ExpandAllItems();
    EnableAllControls(true);
  });
}

// Set as Default does nothing.
void CertificateManagerDlg::OnBtnSetAsDefaultClick(wxCommandEvent& /*event*/) {}

// Each second-row handler builds a fresh event and calls the matching first-row handler, which
// ignores its event argument.
void CertificateManagerDlg::OnBtnNonWinViewClick(wxCommandEvent& /*event*/) {
  wxCommandEvent event;
  OnBtnViewClick(event);
}

void CertificateManagerDlg::OnBtnNonWinExportClick(wxCommandEvent& /*event*/) {
  wxCommandEvent event;
  OnBtnExportClick(event);
}

void CertificateManagerDlg::OnBtnNonWinImportClick(wxCommandEvent& /*event*/) {
  wxCommandEvent event;
  OnBtnImportClick(event);
}

void CertificateManagerDlg::OnBtnNonWinDeleteClick(wxCommandEvent& /*event*/) {
  wxCommandEvent event;
  OnBtnDeleteClick(event);
}

void CertificateManagerDlg::OnBtnNonWinDeleteAllClick(wxCommandEvent& /*event*/) {
  wxCommandEvent event;
  OnBtnDeleteAllClick(event);
}
