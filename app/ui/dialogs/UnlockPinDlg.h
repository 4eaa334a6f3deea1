// The unblock dialog: the current SO PIN and a new User PIN typed twice.
#pragma once

#include <wx/statbmp.h>
#include <wx/statline.h>

#include "SecretString.h"
#include "TokenDlgBase.h"

class UnlockPinDlg : public TokenDlgBase {
 public:
  static const long ID_PANEL1;
  static const long ID_LBL_USER_PIN;
  static const long ID_TXT_USER_PIN;
  static const long ID_STATICBITMAP2;
  static const long ID_STATICTEXT3;
  static const long ID_TXT_USER_PIN_COPY;
  static const long ID_STATICBITMAP1;
  static const long ID_STATICLINE1;
  static const long ID_STATICTEXT2;
  static const long ID_PANEL2;
  static const long ID_STATICTEXT4;
  static const long ID_TEXTCTRL3;
  static const long ID_STATICBITMAP3;
  static const long ID_LBL_STATUS;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;

  static constexpr int kWindowId = 0x5555;
  static constexpr const char* kWindowName = "TOLMAR_UNLOCK_PIN_DLG";

  UnlockPinDlg(wxWindow* parent, int id, const wxString& name, wxString tokenLabel);
  ~UnlockPinDlg() override;

  // To be called once before the dialog is shown: the new User PIN's limits
  // and the SO PIN field's limit (each field within what the wrapper takes).
  void SetPinLenRange(int minLength, int maxLength, int soMaxLength);
  // With `clear` the three fields are emptied and the new User PIN field
  // gets the focus; the values of the last OK stay.
  void SetStatus(const wxString& text, bool clear);

  wxString GetNewUserPin() const { return m_strNewUserPin.Get(); }
  wxString GetCurrentSoPin() const { return m_strCurrentSoPin.Get(); }

  void ClickOk() override;

 protected:
  void OnInit(wxInitDialogEvent& event) override;

 private:
  // Kept unbound: a paste into the fields is the text field's own, within
  // each field's input limit.
  void OnTextPaste(wxClipboardTextEvent& event);

  wxStaticBitmap* m_imgUserPin = nullptr;
  wxStaticText* m_lblSoNote = nullptr;
  wxStaticBitmap* m_imgUserPinCopy = nullptr;
  wxPanel* m_pnlHeader = nullptr;
  wxStaticLine* m_linSeparator = nullptr;
  wxStaticText* m_lblSoPin = nullptr;
  wxTextCtrl* m_txtUserPin = nullptr;
  wxFlexGridSizer* m_grdSoPin = nullptr;
  wxPanel* m_pnlSoNote = nullptr;
  wxTextCtrl* m_txtUserPinCopy = nullptr;
  wxTextCtrl* m_txtSoPin = nullptr;
  wxStaticText* m_lblUserPinCopy = nullptr;
  wxStaticBitmap* m_imgSoPin = nullptr;
  wxStaticText* m_lblHeader = nullptr;

  SecretString m_strNewUserPin;
  SecretString m_strCurrentSoPin;
  // Set by SetPinLenRange; until then no minimum.
  int m_intMinPinLen = 0;
  int m_intMaxPinLen = 0;
};
