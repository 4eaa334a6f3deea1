// A text field for bytes typed as upper-case hexadecimal pairs separated by
// blanks; other keys change nothing, and neither do modifier keys alone.
// Pasted text (Paste, Ctrl+V, the context menu, the middle button's primary
// selection) goes through the same filter, one character at a time, as if
// its hexadecimal digits were typed.
#pragma once

#include <wx/textctrl.h>

class HexTextCtrl : public wxTextCtrl {
 public:
  HexTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
              const wxValidator& validator = wxDefaultValidator, const wxString& name = wxTextCtrlNameStr);
  ~HexTextCtrl() override = default;

  static bool isUtilityKey(int keyCode);
  // Shift, Ctrl, Alt, the system keys and the lock keys pressed alone.
  static bool isModifierKey(int keyCode);
  // The character a key writes, or 0 for none.
  static unsigned char sanitizeInput(int keyCode, bool shiftDown);
  static bool isHexChar(int keyCode);
  static bool isHexNum(int keyCode);
  static bool isNumpadChar(int keyCode);
  static unsigned char normalizeNumpadKeyCode(int keyCode);
  bool isSpaceNeeded() const;
  bool isAtEnd() const;
  // The characters of a pasted text that typing could have written (0-9,
  // A-F in either case, upper-cased); blanks and everything else dropped.
  static wxString sanitizePasted(const wxString& text);

 private:
  void OnKeyDown(wxKeyEvent& event);
  // Ctrl+A selects everything; Ctrl+C, Ctrl+X and Ctrl+V use the clipboard
  // (a paste through the filter). Other Ctrl and Alt keys change nothing.
  void RunShortcut(int keyCode);
  void OnPaste(wxClipboardTextEvent& event);
  void OnMiddleDown(wxMouseEvent& event);
  // One typing step: the blank due before, the character (none for 0), and
  // the blank that keeps the pair after it apart.
  void WriteTyped(unsigned char ch);
  void InsertPasted(const wxString& text);
  void OnMouseMotion(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
};
