// The main window over the fake modules, built by the test (not by the
// application object): both modules loaded from the fake folder, a settings
// file of the test's own, the message line recorded. A base beside the
// gtest one, so that the fixture keeps these names:
//
//   class Window : public kit::FakeMainWindow<>, public testing::Test {
//    protected:
//     void SetUp() override {
//       ASSERT_NO_FATAL_FAILURE(Prepare({kit::FakeSlotOf(0, "Tavu5 Virtual Reader 00 00",
//                                                        kit::FakeToken("Token", "TAVU5-64", "0102030405C1"))}));
//       Open();                                    // shown, as the application shows it
//       script.Rearm();                            // the script is asked before the window's hook
//       ASSERT_NO_FATAL_FAILURE(StartPolling());   // until "Slot list has been updated."
//       kit::SelectSlot(*m_frame, 0);
//     }
//     kit::DialogScript script;
//   };
//
// A window class of the test's own (seams over protected members) is the
// argument: kit::FakeMainWindow<SeamFrame>. The settings folder
// (XDG_CONFIG_HOME) is set before the settings are read, so a test may
// rewrite the file and read it again before Open(). The window is destroyed,
// and both fakes reset, after the fixture's TearDown and its own members:
// TearDown removes what the fixture hooked on them. The program compiles
// core/TestSupport.cpp with core/ on its include path (private folder and
// environment).
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "FakeModules.h"
#include "GuiApp.h"
#include "StatusRecorder.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

namespace kit {

template <typename Frame = TolmarFrame>
class FakeMainWindow {
 public:
  FakeMainWindow() = default;
  FakeMainWindow(const FakeMainWindow&) = delete;
  FakeMainWindow& operator=(const FakeMainWindow&) = delete;
  // Destroy() unless the window already ends itself (Quit, the close box).
  ~FakeMainWindow() {
    if (m_frame && !wxTheApp->IsScheduledForDestruction(m_frame)) m_frame->Destroy();
    Pump(50);
    Token()->Reset();
    Poll()->Reset();
  }

  FakeModule& Token() { return m_world.TokenModule(); }
  FakeModule& Poll() { return m_world.PollModule(); }

  // Both modules' entry points, both fakes back to the start (the modules
  // stay loaded for the whole run), and the slots they both report.
  void Prepare(const std::vector<fakep11::Slot>& slots = {}) {
    ASSERT_EQ(m_cryptoki.CheckFunctionList(), 0u);
    ASSERT_EQ(m_poll.CheckFunctionList(), 0u);
    Token()->Reset();
    Poll()->Reset();
    m_world.Set(slots);
  }
  // The window, not shown: for a test that calls its parts itself.
  Frame& Build() {
    m_frame = new Frame(nullptr, &m_cryptoki, m_settings.get());
    return *m_frame;
  }
  // The window shown with its columns fitted, as the application starts it.
  Frame& Open() {
    Build().Show();
    m_frame->AdjustListCtrlColumns();
    return *m_frame;
  }
  // Starts the polling thread and waits for the first rebuild.
  void StartPolling() {
    ASSERT_EQ(m_frame->StartPollingThread(&m_poll), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  }

 protected:
  FakeWorld m_world;
  Tavu5Cryptoki m_cryptoki{FakeModule::Folder() + "/libtavu5pkcs11.so"};
  TolmarPoll m_poll{FakeModule::Folder() + "/libtolmarpoll.so"};
  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  std::unique_ptr<TolmarSettings> m_settings = std::make_unique<TolmarSettings>(true);
  Frame* m_frame = nullptr;
  StatusRecorder status;
};

}  // namespace kit
