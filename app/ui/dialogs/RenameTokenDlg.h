// The rename dialog: shows the current token label and takes a new one.
#pragma once

#include "TokenDlgBase.h"

class RenameTokenDlg : public TokenDlgBase {
 public:
  static const long ID_LBL_CURRENT_LABEL;
  static const long ID_TXT_CURRENT_LABEL;
  static const long ID_LBL_NEW_LABEL;
  static const long ID_TXT_NEW_LABEL;
  static const long ID_LBL_STATUS;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  // Three hexadecimal digits.
  static constexpr int kWindowId = 0x444;
  static constexpr const char* kWindowName = "TOLMAR_RENAME_TOKEN_DLG";
  // The label buffer of the token wrapper.
  static constexpr int kMaxLabelChars = 32;

  RenameTokenDlg(wxWindow* parent, int id, const wxString& name, wxString currentLabel);

  // The label accepted at OK, exactly as typed; empty before.
  wxString GetNewTokenLabel() const { return m_strNewLabel; }
  void ClickOk() override;

 protected:
  void OnInit(wxInitDialogEvent& event) override;

 private:
  // Kept unbound: a paste into the fields is the text field's own, within
  // each field's input limit.
  void OnTextPaste(wxClipboardTextEvent& event);

  wxTextCtrl* m_txtCurrentLabel = nullptr;
  wxTextCtrl* m_txtNewLabel = nullptr;

  wxString m_strCurrentLabel;
  wxString m_strNewLabel;
};
