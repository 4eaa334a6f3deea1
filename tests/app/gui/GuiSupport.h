// Support of the window tests: the application object they run under (its
// message boxes recorded instead of shown) and event pumping.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TolmarApp.h"

struct RecordedBox {
  std::string text;
  std::string caption;
  long style;
};

class TestTolmarApp : public TolmarApp {
 public:
  std::vector<RecordedBox> boxes;

 protected:
  int ShowMessageBox(const wxString& text, const wxString& caption, long style) override {
    boxes.push_back({text.ToStdString(), caption.ToStdString(), style});
    return wxOK;
  }
};

TestTolmarApp& TestApp();

// Runs the event loop for up to `limitMs`, until `done` answers true.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);
void Pump(int ms);
