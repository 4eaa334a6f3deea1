// Small builders shared by the settings dialog's pages.
#pragma once

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

namespace settingsdlg_parts {

// A control's identifier with its window name, which is the identifier's
// name; controls without an identifier of their own are wxID_ANY.
struct NamedId {
  long id;
  const char* name;
};
#define SETTINGS_ID(x) settingsdlg_parts::NamedId{SettingsDlg::x, #x}
inline constexpr NamedId kAnyId{wxID_ANY, "wxID_ANY"};

inline const wxColour& BandColour() {
  static const wxColour colour(192, 192, 192);
  return colour;
}

inline wxStaticText* Text(wxWindow* parent, NamedId id, const wxString& text, long style = 0) {
  return new wxStaticText(parent, id.id, text, wxDefaultPosition, wxDefaultSize, style, id.name);
}

inline wxCheckBox* CheckBox(wxWindow* parent, NamedId id, const wxString& label, bool checked = false) {
  auto* box = new wxCheckBox(parent, id.id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, id.name);
  box->SetValue(checked);
  return box;
}

// 50 pixels wide; `style` adds arrow keys and wrapping where a page wants them.
inline wxSpinCtrl* Spin(wxWindow* parent, NamedId id, int min, int max, int value, long style) {
  auto* spin = new wxSpinCtrl(parent, id.id, wxString::Format("%d", value), wxDefaultPosition, wxSize(50, -1), style,
                              min, max, value, id.name);
  spin->SetValue(value);
  return spin;
}

// A grey band holding one centred text.
inline wxPanel* Band(wxWindow* parent, NamedId id, NamedId labelId, const wxString& text,
                     wxStaticText** label = nullptr) {
  auto* band = new wxPanel(parent, id.id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, id.name);
  band->SetBackgroundColour(BandColour());
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  wxStaticText* text_ = Text(band, labelId, text, wxALIGN_CENTRE);
  sizer->Add(text_, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  if (label) *label = text_;
  band->SetSizer(sizer);
  sizer->Fit(band);
  sizer->SetSizeHints(band);
  return band;
}

inline void SetItalic(wxWindow* window, bool bold = false) {
  wxFont font = window->GetFont();
  font.SetStyle(wxFONTSTYLE_ITALIC);
  if (bold) font.SetWeight(wxFONTWEIGHT_BOLD);
  window->SetFont(font);
}

}  // namespace settingsdlg_parts
