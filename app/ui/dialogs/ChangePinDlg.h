// The PIN change dialog: the current PIN, the new PIN and the new PIN again,
// for the User PIN (type 0) or the SO PIN (type 1). Without the current-PIN
// row it invites the change of a default PIN whose value the caller knows.
#pragma once

#include <wx/statbmp.h>

#include "SecretString.h"
#include "TokenDlgBase.h"

class ChangePinDlg : public TokenDlgBase {
 public:
  static const long ID_LBL_HEADER;
  static const long ID_PNL_HEADER;
  static const long ID_LBL_CURRENT_PIN;
  static const long ID_TXT_CURRENT_PIN;
  static const long ID_IMG_CURRENT_PIN_CHECKER;
  static const long ID_LBL_NEW_PIN;
  static const long ID_TXT_NEW_PIN;
  static const long ID_IMG_NEW_PIN_CHECKER;
  static const long ID_LBL_NEW_PIN_COPY;
  static const long ID_TXT_NEW_PIN_COPY;
  static const long ID_IMG_NEW_PIN_COPY_CHECKER;
  static const long ID_LBL_STATUS;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  static constexpr int kWindowId = 0x3333;
  static constexpr const char* kWindowName = "TOLMAR_CHANGE_PIN_DLG";

  // minLength, maxLength: limits of the new PIN; maxCurrentLength: limit of
  // the current-PIN field. Both PIN fields take at most what a log-in
  // carries. knownCurrentPin stands for the current PIN when it is not asked.
  ChangePinDlg(wxWindow* parent, int id, const wxString& name, wxString tokenLabel, int pinType, int minLength,
               int maxLength, int maxCurrentLength, bool askCurrentPin, wxString knownCurrentPin);
  ~ChangePinDlg() override;

  // The values accepted at the last OK; empty before.
  wxString GetCurrentPin() const { return m_strCurrentPin.Get(); }
  wxString GetNewPin() const { return m_strNewPin.Get(); }

  void ClickOk() override;
  wxString GetPinErrorMessage(int pinType, int code) const;
  wxString GetUserPinErrorMessage(int code) const;
  wxString GetSoPinErrorMessage(int code) const;

 protected:
  void OnInit(wxInitDialogEvent& event) override;

 private:
  wxTextCtrl* m_txtCurrentPin = nullptr;
  wxFlexGridSizer* m_grdCurrentPin = nullptr;
  wxStaticText* m_lblHeader = nullptr;
  wxStaticBitmap* m_imgNewPinCopyChecker = nullptr;
  wxStaticBitmap* m_imgCurrentPinChecker = nullptr;
  wxStaticText* m_lblCurrentPin = nullptr;
  wxStaticText* m_lblNewPinCopy = nullptr;
  wxTextCtrl* m_txtNewPinCopy = nullptr;
  wxTextCtrl* m_txtNewPin = nullptr;
  wxStaticText* m_lblNewPin = nullptr;
  wxStaticBitmap* m_imgNewPinChecker = nullptr;

  int m_intPinType;
  bool m_bAskCurrentPin;
  SecretString m_strNewPin;
  SecretString m_strCurrentPin;
  int m_intMinPinLen;
  int m_intMaxPinLen;
  int m_intMaxCurrentPinLen;
  SecretString m_strKnownCurrentPin;
};
