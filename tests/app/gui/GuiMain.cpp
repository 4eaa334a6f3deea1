// Window tests run inside the toolkit, started like the real program but
// with a test application object in place of the factory's.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "GuiSupport.h"

TestTolmarApp& TestApp() { return static_cast<TestTolmarApp&>(wxGetApp()); }

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    while (loop.Pending()) loop.Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    wxMilliSleep(5);
  }
}

void Pump(int ms) { PumpUntil(nullptr, ms); }

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) mkdir((std::string(tmp) + "/pirell").c_str(), 0700);
  wxApp::SetInstance(new TestTolmarApp);
  if (!wxEntryStart(argc, argv)) return 2;
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
