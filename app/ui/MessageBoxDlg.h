// The application's own confirmation box: Yes and No, or a single OK.
// Found and closed by the main window through its fixed id and name.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

class MessageBoxDlg : public wxDialog {
 public:
  static const long ID_LBL_CAPTION;
  static const long ID_BTN_LEFT;
  static const long ID_BTN_RIGHT;
  static constexpr wxWindowID kWindowId = -61167;  // FF FF 11 11

  MessageBoxDlg(wxWindow* parent, const wxString& title, const wxString& message, bool yesNo);
  ~MessageBoxDlg() override;

  void ClickOk();
  void ClickCancel();

  wxButton* GetLeftButton() const { return m_btnLeft; }
  wxButton* GetRightButton() const { return m_btnRight; }
  wxStaticText* GetMessageLabel() const { return m_lblCaption; }

 private:
  void EndWith(int code);

  wxButton* m_btnLeft = nullptr;
  wxButton* m_btnRight = nullptr;
  wxStaticText* m_lblCaption = nullptr;
  wxFlexGridSizer* m_grdMessage = nullptr;
};
