/*
 * Puts one language's translations in place for an object's lifetime, and walks a window's shown
 * controls for those smaller than their text. ScopedLanguage keeps its wxLocale in a member, so
 * the catalogue stays loaded until the object is destroyed. ClippedControls recurses through child
 * windows and compares each control's size with its best size.
 */
#include "Language.h"

#include <cstdlib>

#include <wx/anybutton.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/translation.h>

namespace kit {

ScopedLanguage::ScopedLanguage(const std::string& code) {
  // For "en" no locale is created, so the texts stay as written.
  if (code == "en") return;
  const char* catalogues = std::getenv("TOLMAR_TEST_LOCALE");
  if (catalogues && *catalogues) wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogues);
  // The machine may lack the system locale of the language; the catalogue
  // is loaded all the same.
  wxLogNull quiet;
  const wxLanguageInfo* info = wxLocale::FindLanguageInfo(code);
  m_locale = std::make_unique<wxLocale>();
  // An unknown code falls back to English instead of failing.
  m_locale->Init(info ? static_cast<wxLanguage>(info->Language) : wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
  m_locale->AddCatalog("Quenta Manager");
}

ScopedLanguage::~ScopedLanguage() = default;

std::vector<std::string> ClippedControls(wxWindow& window) {
  std::vector<std::string> clipped;
  // Of a notebook, only the page it shows.
  const auto* book = dynamic_cast<wxBookCtrlBase*>(&window);
  for (wxWindow* child : window.GetChildren()) {
    if (!child->IsShownOnScreen()) continue;
    if (book != nullptr && child != book->GetCurrentPage()) continue;
    // A top-level child is not recursed into, but it is still checked itself below.
    if (!child->IsTopLevel()) {
      const std::vector<std::string> inner = ClippedControls(*child);
      clipped.insert(clipped.end(), inner.begin(), inner.end());
    }
    // Labels with a no-autoresize or ellipsize style are meant to be narrower than their text, so
    // they are skipped.
    const bool text = dynamic_cast<wxStaticText*>(child) != nullptr &&
                      !child->HasFlag(wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE |
                                      wxST_ELLIPSIZE_END);
    const bool control = dynamic_cast<wxAnyButton*>(child) != nullptr ||
                         dynamic_cast<wxCheckBox*>(child) != nullptr || dynamic_cast<wxRadioButton*>(child) != nullptr;
    if (!text && !control) continue;
    const wxSize shown = child->GetSize();
    const wxSize needs = child->GetBestSize();
    // One short dimension is enough to report a control: shown 80x20 against a need of 90x18 is
    // listed.
    if (shown.x >= needs.x && shown.y >= needs.y) continue;
    clipped.push_back((child->GetName() + wxString::Format(" \"%s\": shown %dx%d, needs %dx%d", child->GetLabel(),
                                                           shown.x, shown.y, needs.x, needs.y))
                          .ToStdString(wxConvUTF8));
  }
  return clipped;
}

}  // namespace kit
