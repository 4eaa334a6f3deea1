// The polling thread's two count checks, called by each pass: the polling
// module's slot list asked for a count only (no list), without and with
// tokens, into the thread's counts, with the busy flag set for the call.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeModules.h"
#include "GuiApp.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarPoll.h"
#include "TolmarSettings.h"

namespace {

class PollingCounts : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_poll.CheckFunctionList(), 0u);
    m_world.TokenModule()->Reset();
    Poll()->Reset();
    m_world.Set({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("Token A", "TAVU5-64", "0000000000A1")),
                 kit::FakeSlotOf(1, "Reader B"),
                 kit::FakeSlotOf(2, "Reader C", kit::FakeToken("Token C", "TAVU5-32", "0000000000C3"))});
    m_frame = new TolmarFrame(nullptr, &m_cryptoki, m_settings.get());
    // Never run: the test calls the checks itself.
    m_thread = new MainPollingThread(m_frame, &m_poll);
    Poll()->ClearCalls();
  }
  void TearDown() override {
    delete m_thread;
    m_frame->Destroy();
    kit::Pump(20);
    Poll()->Reset();
  }
  kit::FakeModule& Poll() { return m_world.PollModule(); }

  kit::FakeWorld m_world;
  Tavu5Cryptoki m_cryptoki{kit::FakeModule::Folder() + "/libtavu5pkcs11.so"};
  TolmarPoll m_poll{kit::FakeModule::Folder() + "/libtolmarpoll.so"};
  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
  std::unique_ptr<TolmarSettings> m_settings = std::make_unique<TolmarSettings>(true);
  TolmarFrame* m_frame = nullptr;
  MainPollingThread* m_thread = nullptr;
};

TEST_F(PollingCounts, SlotsThenTokensWithoutAList) {
  EXPECT_EQ(m_thread->CheckSlotCount(), 0u);
  EXPECT_EQ(m_thread->GetSlotCount(), 3u);
  EXPECT_EQ(m_thread->CheckTokenCount(), 0u);
  EXPECT_EQ(m_thread->GetTokenCount(), 2u);
  EXPECT_EQ(m_thread->GetSlotCount(), 3u);
  std::vector<std::string> args;
  for (const fakep11::Call& call : Poll()->Calls()) args.push_back(call.entry + " " + call.args);
  EXPECT_EQ(args, (std::vector<std::string>{"C_GetSlotList present=0 list=null", "C_GetSlotList present=1 list=null"}));
  EXPECT_TRUE(kit::Entries(m_world.TokenModule()->Calls()).empty());
  EXPECT_FALSE(m_thread->IsBusy());
}

// The module's result comes back unchanged, and the flag is clear again.
TEST_F(PollingCounts, ResultOfTheModule) {
  Poll()->Script("C_GetSlotList", {{CKR_DEVICE_ERROR}, {CKR_FUNCTION_FAILED}});
  EXPECT_EQ(m_thread->CheckSlotCount(), static_cast<CK_RV>(CKR_DEVICE_ERROR));
  EXPECT_FALSE(m_thread->IsBusy());
  EXPECT_EQ(m_thread->CheckTokenCount(), static_cast<CK_RV>(CKR_FUNCTION_FAILED));
  EXPECT_FALSE(m_thread->IsBusy());
}

// Busy for the call, seen from the main thread while it runs.
TEST_F(PollingCounts, BusyWhileTheModuleIsAsked) {
  Poll()->SetDelay("C_GetSlotList", 400);
  for (const bool tokens : {false, true}) {
    CK_RV rv = 0xFFFF;
    std::thread caller([&] { rv = tokens ? m_thread->CheckTokenCount() : m_thread->CheckSlotCount(); });
    bool sawBusy = false;
    for (int i = 0; i < 200 && !sawBusy; ++i) {
      sawBusy = m_thread->IsBusy();
      wxMilliSleep(1);
    }
    caller.join();
    EXPECT_TRUE(sawBusy) << tokens;
    EXPECT_FALSE(m_thread->IsBusy()) << tokens;
    EXPECT_EQ(rv, 0u) << tokens;
  }
  EXPECT_EQ(m_thread->GetSlotCount(), 3u);
  EXPECT_EQ(m_thread->GetTokenCount(), 2u);
}

}  // namespace
