/*
 * Turns a text control into a field of blank-separated hexadecimal pairs. The constructor binds
 * handlers that filter every route by which text can enter: key presses go through sanitizeInput
 * and WriteTyped, which inserts the blank at every third position; shortcut and paste events route
 * clipboard text through sanitizePasted and then through WriteTyped one character at a time. Mouse
 * dragging and double-clicking are suppressed, so selections come only from keys or shortcuts.
 */
#include "HexTextCtrl.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace {

// The text of the clipboard, or of the primary selection.
wxString ClipboardText(bool primary) {
  wxString text;
  wxTheClipboard->UsePrimarySelection(primary);
  if (wxTheClipboard->Open()) {
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) text = data.GetText();
    }
    wxTheClipboard->Close();
  }
  // Switches back to the regular clipboard, so later clipboard calls elsewhere do not read the
  // primary selection.
  wxTheClipboard->UsePrimarySelection(false);
  return text;
}

}  // namespace

HexTextCtrl::HexTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name) {
  Bind(wxEVT_KEY_DOWN, &HexTextCtrl::OnKeyDown, this);
  Bind(wxEVT_MOTION, &HexTextCtrl::OnMouseMotion, this);
  Bind(wxEVT_LEFT_DCLICK, &HexTextCtrl::OnLeftDoubleClick, this);
  Bind(wxEVT_TEXT_PASTE, &HexTextCtrl::OnPaste, this);
  Bind(wxEVT_MIDDLE_DOWN, &HexTextCtrl::OnMiddleDown, this);
}

bool HexTextCtrl::isUtilityKey(int keyCode) {
  switch (keyCode) {
    case WXK_BACK:
    case WXK_TAB:
    case WXK_SPACE:
    case WXK_DELETE:
    case WXK_END:
    case WXK_HOME:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_NUMPAD_HOME:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_END:
      return true;
    default:
      return false;
  }
}

bool HexTextCtrl::isHexChar(int keyCode) { return keyCode >= 'A' && keyCode <= 'F'; }

bool HexTextCtrl::isHexNum(int keyCode) { return keyCode >= '0' && keyCode <= '9'; }

bool HexTextCtrl::isNumpadChar(int keyCode) { return keyCode >= WXK_NUMPAD0 && keyCode <= WXK_NUMPAD9; }

unsigned char HexTextCtrl::normalizeNumpadKeyCode(int keyCode) {
  // WXK_NUMPAD0 less 20 is '0' in its low byte.
  return static_cast<unsigned char>((keyCode - 20) & 0xFF);
}

unsigned char HexTextCtrl::sanitizeInput(int keyCode, bool shiftDown) {
  // Letter keys report upper-case codes with or without Shift, so Shift+A still writes 'A'.
  if (isHexChar(keyCode)) return static_cast<unsigned char>(keyCode);
  // A shifted digit key types a symbol, not the digit, so it is refused.
  if (isHexNum(keyCode) && !shiftDown) return static_cast<unsigned char>(keyCode);
  if (isNumpadChar(keyCode)) return normalizeNumpadKeyCode(keyCode);
  return 0;
}

// Positions 0 and 1 hold a pair and position 2 its blank, so an insertion point at 2, 5, 8…
// follows a complete pair.
bool HexTextCtrl::isSpaceNeeded() const { return GetInsertionPoint() % 3 == 2; }

bool HexTextCtrl::isAtEnd() const { return GetInsertionPoint() == GetLastPosition(); }

bool HexTextCtrl::isModifierKey(int keyCode) {
  switch (keyCode) {
    case WXK_SHIFT:
    case WXK_CONTROL:
    case WXK_ALT:
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
    case WXK_WINDOWS_MENU:
    case WXK_CAPITAL:
    case WXK_NUMLOCK:
    case WXK_SCROLL:
      return true;
    default:
      return false;
  }
}

void HexTextCtrl::OnKeyDown(wxKeyEvent& event) {
  const int keyCode = event.GetKeyCode();
  if (isUtilityKey(keyCode)) {
    // Left to the control's own handling: editing, moving the caret, and Tab's focus change.
    event.Skip();
    return;
  }
  // A modifier pressed alone is half of a shortcut, not a key of its own.
  if (isModifierKey(keyCode)) return;
  // Shift is dropped from the test, so Shift with a letter still counts as plain typing;
  // Ctrl+Shift combinations then do nothing.
  const int modifiers = event.GetModifiers() & ~wxMOD_SHIFT;
  if (modifiers != wxMOD_NONE) {
    if (modifiers == wxMOD_CONTROL && !event.ShiftDown()) RunShortcut(keyCode);
    return;
  }
  WriteTyped(sanitizeInput(keyCode, event.ShiftDown()));
}

void HexTextCtrl::RunShortcut(int keyCode) {
  switch (keyCode) {
    case 'A':
      SelectAll();
      break;
    case 'C':
      if (CanCopy()) Copy();
      break;
    case 'X':
      if (CanCut()) Cut();
      break;
    case 'V':
      // Raises the paste event: the text goes through the filter.
      if (CanPaste()) Paste();
      break;
    default:
      break;
  }
}

void HexTextCtrl::WriteTyped(unsigned char ch) {
  if (isSpaceNeeded()) WriteText(" ");
  if (ch != 0) WriteText(wxString(static_cast<wxChar>(ch)));
  if (isAtEnd()) return;
  const long at = GetInsertionPoint();
  // Keeps later pairs apart when typing mid-text. Example: with "AB CD" and the caret at 0, typing
  // 1 then 2 gives "12AB CD" with the caret at 2, so a blank is inserted: "12 AB CD".
  if (at % 3 == 2 && GetRange(at, at + 1) != " ") WriteText(" ");
}

wxString HexTextCtrl::sanitizePasted(const wxString& text) {
  wxString accepted;
  for (wxUniChar c : text) {
    const unsigned code = static_cast<unsigned>(c.GetValue());
    // Lower-case a-f are folded to the upper-case key codes that letter keys report.
    const int key = code >= 'a' && code <= 'f' ? static_cast<int>(code - 'a' + 'A') : static_cast<int>(code);
    // As the key of the character, typed without Shift.
    const unsigned char ch = code < 0x80 ? sanitizeInput(key, false) : 0;
    if (ch != 0) accepted += wxUniChar(ch);
  }
  return accepted;
}

void HexTextCtrl::InsertPasted(const wxString& text) {
  if (!IsEditable()) return;
  long from = 0, to = 0;
  GetSelection(&from, &to);
  // A pasted text replaces the selection, as typing over it would.
  if (from != to) Remove(from, to);
  // Each character goes through WriteTyped, so pasted pairs get the same blanks as typed ones.
  for (wxUniChar c : sanitizePasted(text)) WriteTyped(static_cast<unsigned char>(c.GetValue()));
}

void HexTextCtrl::OnPaste(wxClipboardTextEvent& /*event*/) {
  // Not skipped: the toolkit's own paste would take the text unfiltered.
  InsertPasted(ClipboardText(false));
}

void HexTextCtrl::OnMiddleDown(wxMouseEvent& event) {
  // The primary selection goes where the pointer is, as the toolkit's own
  // middle-button paste (which not skipping the event keeps out) would.
  long at = 0;
  // A click outside any text leaves the insertion point where it was.
  if (HitTest(event.GetPosition(), &at) != wxTE_HT_UNKNOWN) SetInsertionPoint(at);
  SetFocus();
  InsertPasted(ClipboardText(true));
}

void HexTextCtrl::OnMouseMotion(wxMouseEvent& event) {
  if (event.LeftIsDown()) return;  // no selection by dragging
  event.Skip();
}

void HexTextCtrl::OnLeftDoubleClick(wxMouseEvent& /*event*/) {}  // no word selection
