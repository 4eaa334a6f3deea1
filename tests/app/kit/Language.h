// Windows in another language: the build's catalogue of a language in front
// of every translated text for a while, and the controls whose text does
// not fit.
//
//   {
//     kit::ScopedLanguage language("bg");      // "en": the texts as written
//     ChangePinDlg dialog(...);
//     EXPECT_EQ(kit::ClippedControls(dialog), std::vector<std::string>{});
//   }
#pragma once

#include <memory>
#include <string>
#include <vector>

class wxLocale;
class wxWindow;

namespace kit {

class ScopedLanguage {
 public:
  // The catalogue comes from TOLMAR_TEST_LOCALE (set by the kit's CMake
  // helper), where the build puts them.
  explicit ScopedLanguage(const std::string& code);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::unique_ptr<wxLocale> m_locale;
};

// The shown buttons, check boxes, radio buttons and labels inside `window`
// (of a notebook, on the page it shows) that are smaller than their text
// needs, as "name "text": shown WxH, needs WxH". Labels that cut their text
// by design are left out.
std::vector<std::string> ClippedControls(wxWindow& window);

}  // namespace kit
