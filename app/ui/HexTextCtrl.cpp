#include "HexTextCtrl.h"

HexTextCtrl::HexTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name) {
  Bind(wxEVT_KEY_DOWN, &HexTextCtrl::OnKeyDown, this);
  Bind(wxEVT_MOTION, &HexTextCtrl::OnMouseMotion, this);
  Bind(wxEVT_LEFT_DCLICK, &HexTextCtrl::OnLeftDoubleClick, this);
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
  if (isHexChar(keyCode)) return static_cast<unsigned char>(keyCode);
  if (isHexNum(keyCode) && !shiftDown) return static_cast<unsigned char>(keyCode);
  if (isNumpadChar(keyCode)) return normalizeNumpadKeyCode(keyCode);
  return 0;
}

bool HexTextCtrl::isSpaceNeeded() const { return GetInsertionPoint() % 3 == 2; }

bool HexTextCtrl::isAtEnd() const { return GetInsertionPoint() == GetLastPosition(); }

void HexTextCtrl::OnKeyDown(wxKeyEvent& event) {
  const int keyCode = event.GetKeyCode();
  if (isUtilityKey(keyCode)) {
    event.Skip();
    return;
  }
  const unsigned char ch = sanitizeInput(keyCode, event.ShiftDown());
  if (isSpaceNeeded()) WriteText(" ");
  if (ch != 0) WriteText(wxString(static_cast<wxChar>(ch)));
  if (isAtEnd()) return;
  const long at = GetInsertionPoint();
  if (at % 3 == 2 && GetRange(at, at + 1) != " ") WriteText(" ");
}

void HexTextCtrl::OnMouseMotion(wxMouseEvent& event) {
  if (event.LeftIsDown()) return;  // no selection by dragging
  event.Skip();
}

void HexTextCtrl::OnLeftDoubleClick(wxMouseEvent& /*event*/) {}  // no word selection
