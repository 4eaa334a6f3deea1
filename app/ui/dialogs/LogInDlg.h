// The single-entry dialog: the User PIN before a log-in (mode 0), the SO PIN
// before a token is re-initialised (mode 1), the password of a PKCS#12 file
// before its import (mode 2). It only checks that something was typed.
#pragma once

#include "SecretString.h"
#include "TokenDlgBase.h"

class LogInDlg : public TokenDlgBase {
 public:
  static const long ID_LBL_HEADER;
  static const long ID_PNL_LOGIN_HEADER;
  static const long ID_TXT_PIN;
  static const long ID_LBL_STATUS;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  // The id and name every caller uses, and by which the dialog is closed
  // from outside.
  static constexpr int kWindowId = 0x1111;
  static constexpr const char* kWindowName = "TOLMAR_LOGIN_DLG";

  // maxLength: the longest entry (the token model's PIN maximum, or 100 for
  // a password); a PIN entry never takes more than the log-in call carries.
  LogInDlg(wxWindow* parent, int id, const wxString& name, int mode, wxString tokenLabel, int maxLength);
  ~LogInDlg() override;

  // The entry accepted at the last OK; empty before.
  wxString GetPin() const { return m_strPin.Get(); }
  void ClickOk() override;
  void UpdateHeader(int mode, wxString tokenLabel);

 protected:
  void OnInit(wxInitDialogEvent& event) override;

 private:
  wxBoxSizer* m_szrHeader = nullptr;
  wxStaticText* m_lblHeader = nullptr;
  wxPanel* m_pnlHeader = nullptr;
  wxTextCtrl* m_txtPin = nullptr;
  wxFlexGridSizer* m_grdInput = nullptr;
  wxStaticBoxSizer* m_boxInput = nullptr;
  int m_intMode;
  SecretString m_strPin;
};
