// The application object and event pumping of window tests.
//
// Link `tolmar_gui_kit_main` for main(): it installs kit::TestApp as the
// toolkit's application object, starts the toolkit and runs every test.
// Before the first test it gives the process a private HOME, XDG_CONFIG_HOME
// and XDG_CACHE_HOME under $TMPDIR (the modules read theirs once, when they
// load) and creates $TMPDIR/pirell/, so the application log is written.
//
//   kit::App().OnInit();                              // start-up, as the real program
//   kit::PumpUntil([&] { return done; }, 5000);       // run the event loop until done
//   kit::After(200, [] { ... });                      // run later inside any event loop
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TolmarApp.h"

namespace kit {

// A message box of the application object (start-up and shut-down errors).
struct RecordedBox {
  std::string text;
  std::string caption;
  long style;
};

// Quenta Manager's application object with its message boxes recorded
// instead of shown (answered wxOK).
class TestApp : public TolmarApp {
 public:
  std::vector<RecordedBox> boxes;

 protected:
  int ShowMessageBox(const wxString& text, const wxString& caption, long style) override;
};

TestApp& App();

// Runs the event loop until `done` answers true (true) or `limitMs` passed
// (false). Safe inside a modal dialog's loop.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);
void Pump(int ms);

// Runs `fn` once after `ms`, from whichever event loop is running then
// (also a modal dialog's).
void After(int ms, std::function<void()> fn);

// The private folder main() made for this run (HOME and the XDG folders
// live under it).
const std::string& RunFolder();

}  // namespace kit
