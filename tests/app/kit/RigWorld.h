// In-process flow tests of Quenta Manager on the real modules, with virtual
// cards in the hermetic PC/SC world and a virtual X server. Register the
// program with the kit's CMake helper and RIG:
//   tolmar_add_gui_test(test_app_flows RIG)   ->  rig/pcsc-world -- kit/xvfb-session test_app_flows
//
//   class SlotFlow : public kit::RigWorld {};
//   TEST_F(SlotFlow, TokenAndBlankCard) {
//     Insert(0, kit::CardState::Token64ChangedPin);      // a private copy of a prepared card
//     Insert(1, kit::CardState::Blank32);
//     TolmarFrame& frame = StartApp();                   // the application's start-up
//     ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
//     Remove(1);                                         // waits until pcscd sees it gone
//     EXPECT_EQ(CardIn(0).Apdus(mark), ...);             // the card's APDU trace
//   }
//
// Rig slots 0 and 1 are "Tavu5 Virtual Reader 00 00/01", 2 and 3 "Kelvane
// Virtual Reader 00 00/01". StartApp() runs TolmarApp::OnInit with the
// modules of a folder (default: the build's real modules; FakeModule::
// ProxyFolder() for the proxy), each test with a fresh settings file;
// TearDown stops the application (OnExit finalises both modules) and pulls
// every card. The modules' logs are on for the whole run: TokenLog() and
// PollLog() read them, take a Mark first to look at one stretch.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CardStates.h"
#include "StatusRecorder.h"
#include "VirtualCard.h"

class TolmarFrame;

namespace kit {

class RigWorld : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts a private copy of a prepared card into the rig slot (0 to 3).
  rig::VirtualCard& Insert(int slot, CardState state);
  // Puts the card back (its state as the last removal left it).
  rig::VirtualCard& Reinsert(int slot);
  void Remove(int slot);
  rig::VirtualCard& CardIn(int slot);
  // Pulls the card of slot `from` and puts it, state and trace file
  // unchanged, into slot `to`.
  rig::VirtualCard& Move(int from, int to);

  // Starts the application object on the modules of `moduleFolder`; fails
  // the test when the start-up fails.
  TolmarFrame& StartApp(const std::string& moduleFolder = RealModules());
  void StopApp();
  // Logs the User in on the token of record `index` as the log-in command
  // leaves the record: its session, its log-in flag and the kept PIN.
  // Polling is paused meanwhile.
  void LogInRecord(int index, const char* pin);
  TolmarFrame* Frame() const { return m_frame; }

  static std::string RealModules();
  static std::string TokenLog(size_t from = 0);
  static std::string PollLog(size_t from = 0);
  static size_t TokenLogMark();
  static size_t PollLogMark();
  // Calls of C_GetSlotList the polling module logged from `from` on.
  static size_t PollSlotListCalls(size_t from = 0);
  // The application's own log ($TMPDIR/pirell/).
  static std::string AppLog(size_t from = 0);
  static size_t AppLogMark();

  StatusRecorder status;
  std::unique_ptr<rig::VirtualCard> m_cards[4];
  std::string m_folder;  // this test's files (states, traces)

 private:
  TolmarFrame* m_frame = nullptr;
};

// Folder of the run's module logs (set up once, before a module loads).
std::string ModuleLogFolder();

}  // namespace kit
