// A text holding a PIN or password, overwritten when it is replaced and when
// it goes away.
#pragma once

#include <wx/string.h>

#include "TolmarFunction.h"

class SecretString {
 public:
  SecretString() = default;
  ~SecretString() { TolmarFunction::WipeString(m_text); }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  // Takes the text over; the argument is left holding nothing.
  void Take(wxString&& text) {
    TolmarFunction::WipeString(m_text);
    m_text.swap(text);
  }
  void Assign(const wxString& text) {
    TolmarFunction::WipeString(m_text);
    m_text = text;
  }
  const wxString& Get() const { return m_text; }

 private:
  wxString m_text;
};
