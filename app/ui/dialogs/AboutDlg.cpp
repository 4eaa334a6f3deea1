/*
 * Builds the About box once, in the constructor. Sizers place bold transparent labels and the OK
 * button over a picture that OnPaint draws at the window's top left, with the notice labels
 * falling on its bottom strip. After a first layout, two labels are hidden, one label's text is
 * reset, the fonts are reset, and the layout is redone. All three end handlers end the modal loop
 * with wxID_OK and do nothing when the box is not modal.
 */
#include "AboutDlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include "DialogKeys.h"
#include "TolmarControls.h"
#include "about_quenta.xpm"

// Identifiers come from wxNewId at static start-up; labels that need no member of their own use
// wxID_ANY instead.
const long AboutDlg::ID_LBL_APP_NAME = wxNewId();
const long AboutDlg::ID_LBL_APP_VER = wxNewId();
const long AboutDlg::ID_STATICTEXT5 = wxNewId();
const long AboutDlg::ID_LBL_COPYRIGHT = wxNewId();
const long AboutDlg::ID_LBL_COPYRIGHT_SYMBOL = wxNewId();
const long AboutDlg::ID_LBL_COPYRIGHT_CO = wxNewId();
const long AboutDlg::ID_LBL_VEXA_EMAIL = wxNewId();
const long AboutDlg::ID_LBL_COPYRIGHT_NOTE = wxNewId();
const long AboutDlg::ID_LBL_VEXA_SITE = wxNewId();

namespace {

// The labels look like links (blue, underlined) but open nothing.
const wxColour kLinkBlue(0, 0, 255);
// White, for the labels that sit on the picture's red bottom strip.
const wxColour kOnRedStrip(255, 255, 255);

// Every label here is bold in the default family; only the size and the underline vary.
wxFont BoldFont(int pointSize, bool underlined = false) {
  return wxFont(pointSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, underlined);
}

// Labels made with this size keep it only until the font pass at the end of the constructor; the
// notice labels are reset to 10 points there.
int DefaultPointSize() { return wxNORMAL_FONT->GetPointSize(); }

// A transparent label; named by its identifier, or "wxID_ANY" without one.
myTransparentStaticText* Label(wxWindow* parent, long id, const char* name, const wxString& text, int pointSize,
                               bool underlined = false) {
  auto* label = new myTransparentStaticText(parent, id, text, wxDefaultPosition, wxDefaultSize, 0, name);
  label->SetFont(BoldFont(pointSize, underlined));
  return label;
}

}  // namespace

AboutDlg::AboutDlg(wxWindow* parent, int /*id*/, const wxString& /*title*/) {
  Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
         "wxID_ANY");
  // The client area is exactly the picture's size, so the painted picture fills it without
  // scaling.
  SetClientSize(kPictureWidth, kPictureHeight);

  // The outer grid is 2 x 2: three spacers set a 5 pixel top and left margin and put the content
  // in the bottom right cell, so 5 + 542 = 547 across and 5 + 314 = 319 down match the picture.
  auto* outer = new wxFlexGridSizer(2, 2, 0, 0);
  outer->Add(5, 5, 1, 0, 0);
  outer->Add(542, 5, 1, 0, 0);
  outer->Add(5, 314, 1, 0, 0);
  auto* content = new wxFlexGridSizer(2, 1, 0, 0);
  // With the growable row and column, the upper area takes any spare room and the bottom band
  // keeps its minimum height, at least 43 from its spacer.
  content->AddGrowableCol(0);
  content->AddGrowableRow(0);

  // Upper area: one column of labels, then the right margin; the OK button
  // below them.
  auto* upper = new wxBoxSizer(wxVERTICAL);
  auto* labels = new wxFlexGridSizer(1, 2, 0, 0);
  labels->AddGrowableCol(0);
  auto* column = new wxFlexGridSizer(0, 1, 0, 0);
  column->AddGrowableCol(0);
  column->Add(-1, 15, 1, 0, 0);
  // The application name and version are created here but hidden after the first layout.
  m_lblAppName = Label(this, ID_LBL_APP_NAME, "ID_LBL_APP_NAME", _("Quenta Manager for Tavu5 Smart Card Tokens"), 18);
  column->Add(m_lblAppName, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  m_lblAppVer = Label(this, ID_LBL_APP_VER, "ID_LBL_APP_VER", "v4.2.0.0", 11);
  column->Add(m_lblAppVer, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

  auto* titleBlock = new wxFlexGridSizer(0, 1, 0, 0);
  auto* titleRow = new wxBoxSizer(wxHORIZONTAL);
  auto* productName = Label(this, wxID_ANY, "wxID_ANY", "Quenta Manager", 14);
  titleRow->Add(productName, 0, wxALL | wxALIGN_BOTTOM, 3);
  auto* version = Label(this, wxID_ANY, "wxID_ANY", "v4.2.0.0", 10);
  titleRow->Add(version, 0, wxALL | wxALIGN_BOTTOM, 3);
  // TRANSLATORS: follows the product name and its version: "Quenta Manager v4.2.0.0 for Dunvar".
  auto* organisation = Label(this, wxID_ANY, "wxID_ANY", _("for Dunvar"), 10);
  titleRow->Add(organisation, 0, wxALL | wxALIGN_BOTTOM, 3);
  titleBlock->Add(titleRow, 1, wxALIGN_CENTER_HORIZONTAL, 0);
  auto* bundleRow = new wxBoxSizer(wxHORIZONTAL);
  auto* bundle = Label(this, wxID_ANY, "wxID_ANY", "Tavu5 Token Suite 4.2", 10);
  bundleRow->Add(bundle, 0, wxALL | wxALIGN_BOTTOM, 3);
  auto* bundleExtra = Label(this, wxID_ANY, "wxID_ANY", wxEmptyString, 10);
  bundleRow->Add(bundleExtra, 0, wxALL | wxALIGN_BOTTOM, 3);
  titleBlock->Add(bundleRow, 1, wxTOP | wxALIGN_CENTER_HORIZONTAL, 10);
  column->Add(titleBlock, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  column->Add(100, 20, 1, 0, 0);

  auto* creditBlock = new wxFlexGridSizer(0, 1, 0, 0);
  auto* supportRow = new wxBoxSizer(wxHORIZONTAL);
  // TRANSLATORS: followed by an e-mail address and a web address.
  supportRow->Add(Label(this, wxID_ANY, "wxID_ANY", _("Customer Support:"), DefaultPointSize()), 0,
                  wxALL | wxALIGN_CENTER_VERTICAL, 2);
  auto* supportEmail =
      Label(this, wxID_ANY, "wxID_ANY", "help@quenta.example", DefaultPointSize(), true);
  supportEmail->SetForegroundColour(kLinkBlue);
  supportRow->Add(supportEmail, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  supportRow->Add(Label(this, wxID_ANY, "wxID_ANY", "|", DefaultPointSize()), 0, wxALL | wxALIGN_CENTER_VERTICAL,
                  2);
  auto* supportSite = Label(this, wxID_ANY, "wxID_ANY", "quenta.example", DefaultPointSize(), true);
  supportSite->SetForegroundColour(kLinkBlue);
  supportRow->Add(supportSite, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  creditBlock->Add(supportRow, 1, 0, 0);
  creditBlock->Add(95, 10, 1, 0, 0);
  auto* localisationRow = new wxBoxSizer(wxHORIZONTAL);
  // TRANSLATORS: followed by the name of the company that made the translations.
  m_lblLocalization = Label(this, ID_STATICTEXT5, "ID_STATICTEXT5", _("Localization:"), DefaultPointSize());
  localisationRow->Add(m_lblLocalization, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  localisationRow->Add(Label(this, wxID_ANY, "wxID_ANY", "Lingvara Ltd.", DefaultPointSize()), 0,
                       wxALL | wxALIGN_CENTER_VERTICAL, 2);
  auto* localisationSite = Label(this, wxID_ANY, "wxID_ANY", "lingvara.example", DefaultPointSize(), true);
  localisationSite->SetForegroundColour(kLinkBlue);
  localisationRow->Add(localisationSite, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  creditBlock->Add(localisationRow, 1, 0, 0);
  column->Add(creditBlock, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

  labels->Add(column, 1, wxALL | wxEXPAND, 5);
  labels->Add(123, -1, 1, 0, 0);
  upper->Add(labels, 0, wxEXPAND, 0);
  // At the foot of the upper area, just above the red strip, in a row of
  // its own: the labels take the width their language needs, and the
  // button keeps the width of its own word.
  upper->AddStretchSpacer(1);
  m_btnOk = new wxButton(this, wxID_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_BTN_OK");
  upper->Add(m_btnOk, 0, wxALL | wxALIGN_RIGHT, 8);
  content->Add(upper, 1, wxEXPAND, 0);

  // Bottom band, on the picture's red strip.
  auto* band = new wxFlexGridSizer(1, 3, 0, 0);
  // Only the middle column grows, so the notice takes the width between the 5 and 10 pixel side
  // spacers.
  band->AddGrowableCol(1);
  band->Add(5, 43, 1, 0, 0);
  // The notice is two rows of two cells: the rights row then the e-mail label, and the note then
  // the site label. Column 0 grows, pushing the right-hand labels to the band's right edge.
  auto* notice = new wxFlexGridSizer(2, 2, 0, 0);
  notice->AddGrowableCol(0);
  auto* rightsRow = new wxBoxSizer(wxHORIZONTAL);
  // TRANSLATORS: followed by the copyright sign and the company name.
  m_lblCopyright = Label(this, ID_LBL_COPYRIGHT, "ID_LBL_COPYRIGHT", _("Copyright"), DefaultPointSize());
  rightsRow->Add(m_lblCopyright, 0, wxALL | wxALIGN_BOTTOM, 2);
  m_lblCopyrightSymbol = Label(this, ID_LBL_COPYRIGHT_SYMBOL, "ID_LBL_COPYRIGHT_SYMBOL", "(c)", DefaultPointSize());
  rightsRow->Add(m_lblCopyrightSymbol, 0, wxALL | wxALIGN_BOTTOM, 2);
  m_lblCopyrightCo = Label(this, ID_LBL_COPYRIGHT_CO, "ID_LBL_COPYRIGHT_CO", "Vexa Card Systems", DefaultPointSize());
  rightsRow->Add(m_lblCopyrightCo, 0, wxALL | wxALIGN_BOTTOM, 2);
  notice->Add(rightsRow, 1, wxALIGN_BOTTOM, 0);
  m_lblVexaEmail = Label(this, ID_LBL_VEXA_EMAIL, "ID_LBL_VEXA_EMAIL", "info@vexa.example", DefaultPointSize());
  notice->Add(m_lblVexaEmail, 1, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 2);
  m_lblCopyrightNote =
      Label(this, ID_LBL_COPYRIGHT_NOTE, "ID_LBL_COPYRIGHT_NOTE", _("All rights reserved."), DefaultPointSize());
  notice->Add(m_lblCopyrightNote, 1, wxALL | wxALIGN_BOTTOM, 2);
  m_lblVexaSite = Label(this, ID_LBL_VEXA_SITE, "ID_LBL_VEXA_SITE", "vexa.example", DefaultPointSize());
  notice->Add(m_lblVexaSite, 1, wxALL | wxALIGN_RIGHT | wxALIGN_BOTTOM, 2);
  // White is set on each notice label here; their size comes later from the font pass.
  for (myTransparentStaticText* label :
       {m_lblCopyright, m_lblCopyrightSymbol, m_lblCopyrightCo, m_lblVexaEmail, m_lblCopyrightNote, m_lblVexaSite})
    label->SetForegroundColour(kOnRedStrip);
  band->Add(notice, 1, wxEXPAND | wxALIGN_BOTTOM, 0);
  band->Add(10, 42, 1, 0, 0);
  content->Add(band, 1, wxEXPAND, 0);

  outer->Add(content, 1, wxEXPAND, 0);
  // This first Layout uses the font sizes given at creation; the fonts are changed below, so a
  // second Layout follows.
  SetSizer(outer);
  Layout();
  Centre(wxBOTH);

  // The OK click reaches this dialog-level binding by propagating up from the button, and the
  // handler does not skip it.
  Bind(wxEVT_CLOSE_WINDOW, &AboutDlg::OnClose, this);
  Bind(wxEVT_PAINT, &AboutDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, &AboutDlg::OnBtnOkClick, this, wxID_OK);
  CloseOnEscape(*this);

  // The product name itself is not translated.
  // TRANSLATORS: window title; %s is the product name "Quenta Manager".
  SetTitle(wxString::Format(_("About %s..."), "Quenta Manager"));

  // Hidden windows take no space in a sizer, so the Layout below closes the gap they leave at the
  // top of the column.
  m_lblAppName->Hide();
  m_lblAppVer->Hide();
  m_lblVexaSite->SetLabel(supportEmail->GetLabel());
  m_lblCopyrightSymbol->SetLabel(wxString(wxUniChar(0x00A9)));

  // These fonts override the sizes passed at creation: the product name goes from 14 to 18 points,
  // and the version, organisation and bundle labels go from 10 to 14.
  productName->SetFont(BoldFont(18));
  for (myTransparentStaticText* label : {version, organisation, bundle, bundleExtra}) label->SetFont(BoldFont(14));
  for (myTransparentStaticText* label :
       {m_lblCopyright, m_lblCopyrightSymbol, m_lblCopyrightCo, m_lblVexaEmail, m_lblCopyrightNote, m_lblVexaSite})
    label->SetFont(BoldFont(10));
  // Needed again because the font changes above alter every label's minimum size.
  Layout();
  // As the default button, OK is what Return activates, and giving it focus puts it under the
  // keyboard from the start.
  m_btnOk->SetDefault();
  m_btnOk->SetFocus();
}

AboutDlg::~AboutDlg() {
  if (IsModal()) EndModal(wxID_OK);
}

void AboutDlg::OnPaint(wxPaintEvent& /*event*/) {
  wxPaintDC dc(this);
  // The bitmap is rebuilt from the embedded XPM data on every paint and drawn at 0, 0 without a
  // mask.
  const wxBitmap picture(about_quenta_xpm);
  dc.DrawBitmap(picture, 0, 0, false);
}

// IsModal is checked because EndModal belongs to a modal loop; a box shown modelessly stays open
// on OK.
void AboutDlg::OnBtnOkClick(wxCommandEvent& /*event*/) {
  if (IsModal()) EndModal(wxID_OK);
}

void AboutDlg::OnClose(wxCloseEvent& /*event*/) {
  // Not vetoed and not skipped: a box shown without a modal loop stays open.
  if (IsModal()) EndModal(wxID_OK);
}
