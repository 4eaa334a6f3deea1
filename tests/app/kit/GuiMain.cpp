// Entry of window test programs: kit::TestApp as the application object, a
// private home for the run, then every test.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <memory>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "GuiApp.h"
#include "Language.h"

namespace kit {
namespace {
std::string gRunFolder;
}

const std::string& RunFolder() { return gRunFolder; }

}  // namespace kit

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  mkdir((base + "/pirell").c_str(), 0700);
  std::string run = base + "/kit-run-XXXXXX";
  if (mkdtemp(run.data()) == nullptr) return 2;
  kit::gRunFolder = run;
  for (const char* sub : {"/home", "/config", "/cache"}) mkdir((run + sub).c_str(), 0700);
  setenv("HOME", (run + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (run + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (run + "/cache").c_str(), 1);
  // The GTK file chooser's settings stay in memory under Xvfb.
  setenv("GSETTINGS_BACKEND", "memory", 0);

  wxApp::SetInstance(new kit::TestApp);
  if (!wxEntryStart(argc, argv)) return 2;
  // By hand only, to look at the dialogs in another language (their English
  // expectations then fail): TOLMAR_KIT_LANGUAGE=bg TOLMAR_ARTIFACTS=/tmp/bg
  // puts the build's catalogue of that language in front of every dialog.
  std::unique_ptr<kit::ScopedLanguage> language;
  const char* code = std::getenv("TOLMAR_KIT_LANGUAGE");
  if (code && *code) language = std::make_unique<kit::ScopedLanguage>(code);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  language.reset();
  wxEntryCleanup();
  return result;
}
