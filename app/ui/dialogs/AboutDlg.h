// The About box: a fixed 547 x 319 picture with transparent labels over it
// (product, version, support and localisation credits, the notice of
// rights), and an OK button, the default one, for the keyboard. OK, Return,
// Escape and the close box end it with 5100.
#pragma once

#include <wx/dialog.h>

class myTransparentStaticText;
class wxButton;

class AboutDlg : public wxDialog {
 public:
  static const long ID_LBL_APP_NAME;
  static const long ID_LBL_APP_VER;
  static const long ID_STATICTEXT5;
  static const long ID_LBL_COPYRIGHT;
  static const long ID_LBL_COPYRIGHT_SYMBOL;
  static const long ID_LBL_COPYRIGHT_CO;
  static const long ID_LBL_VEXA_EMAIL;
  static const long ID_LBL_COPYRIGHT_NOTE;
  static const long ID_LBL_VEXA_SITE;

  static constexpr int kPictureWidth = 547;
  static constexpr int kPictureHeight = 319;

  // Only the parent is used: the id is always wxID_ANY and the title is the
  // box's own.
  AboutDlg(wxWindow* parent, int id, const wxString& title);
  ~AboutDlg() override;

  void OnPaint(wxPaintEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnBtnOkClick(wxCommandEvent& event);

 private:
  wxButton* m_btnOk = nullptr;
  myTransparentStaticText* m_lblAppName = nullptr;
  myTransparentStaticText* m_lblCopyright = nullptr;
  myTransparentStaticText* m_lblVexaSite = nullptr;
  myTransparentStaticText* m_lblAppVer = nullptr;
  myTransparentStaticText* m_lblLocalization = nullptr;
  myTransparentStaticText* m_lblCopyrightCo = nullptr;
  myTransparentStaticText* m_lblVexaEmail = nullptr;
  myTransparentStaticText* m_lblCopyrightNote = nullptr;
  myTransparentStaticText* m_lblCopyrightSymbol = nullptr;
};
