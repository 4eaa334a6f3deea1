/*
 * Makes a static text that paints its own label. Create adds wxTRANSPARENT_WINDOW to whatever
 * style is given, and the paint handler draws only the label at the control's top-left corner, in
 * its font and foreground colour, leaving the rest unpainted.
 */
#include "TolmarControls.h"

#include <wx/dcclient.h>

wxIMPLEMENT_DYNAMIC_CLASS(myTransparentStaticText, wxStaticText);

wxBEGIN_EVENT_TABLE(myTransparentStaticText, wxStaticText)
  EVT_PAINT(myTransparentStaticText::OnPaint)
wxEND_EVENT_TABLE()

myTransparentStaticText::myTransparentStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                                                 const wxPoint& pos, const wxSize& size, long style,
                                                 const wxString& name) {
  // Goes through the overridden Create so the transparent style is added on both construction
  // paths.
  Create(parent, id, label, pos, size, style, name);
}

bool myTransparentStaticText::Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                     const wxSize& size, long style, const wxString& name) {
  return wxStaticText::Create(parent, id, label, pos, size, style | wxTRANSPARENT_WINDOW, name);
}

void myTransparentStaticText::OnPaint(wxPaintEvent& /*event*/) {
  wxPaintDC paint(this);
  paint.SetFont(GetFont());
  paint.SetTextForeground(GetForegroundColour());
  paint.DrawText(GetLabel(), 0, 0);
}
