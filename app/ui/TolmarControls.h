// A label that draws only its text, so the parent's painted background
// shows around the glyphs (used over the About box picture).
#pragma once

#include <wx/stattext.h>

class myTransparentStaticText : public wxStaticText {
 public:
  myTransparentStaticText() = default;
  myTransparentStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                          long style = 0, const wxString& name = wxStaticTextNameStr);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = wxStaticTextNameStr);

  virtual void OnPaint(wxPaintEvent& event);

 private:
  wxDECLARE_DYNAMIC_CLASS(myTransparentStaticText);
  wxDECLARE_EVENT_TABLE();
};
