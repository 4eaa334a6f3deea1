// A text field for bytes typed as upper-case hexadecimal pairs separated by
// blanks; other keys change nothing.
#pragma once

#include <wx/textctrl.h>

class HexTextCtrl : public wxTextCtrl {
 public:
  HexTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
              const wxValidator& validator = wxDefaultValidator, const wxString& name = wxTextCtrlNameStr);
  ~HexTextCtrl() override = default;

  static bool isUtilityKey(int keyCode);
  // The character a key writes, or 0 for none.
  static unsigned char sanitizeInput(int keyCode, bool shiftDown);
  static bool isHexChar(int keyCode);
  static bool isHexNum(int keyCode);
  static bool isNumpadChar(int keyCode);
  static unsigned char normalizeNumpadKeyCode(int keyCode);
  bool isSpaceNeeded() const;
  bool isAtEnd() const;

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnMouseMotion(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
};
