// The polling thread's two count checks, called by each pass: the polling
// module's slot list asked for a count only (no list), without and with
// tokens, into the thread's counts, with the busy flag set for the call.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeMainWindow.h"
#include "FakeModules.h"
#include "TolmarMain.h"

namespace {

class PollingCounts : public kit::FakeMainWindow<>, public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        Prepare({kit::FakeSlotOf(0, "Reader A", kit::FakeToken("Token A", "TAVU5-64", "0000000000A1")),
                 kit::FakeSlotOf(1, "Reader B"),
                 kit::FakeSlotOf(2, "Reader C", kit::FakeToken("Token C", "TAVU5-32", "0000000000C3"))}));
    // Never run: the test calls the checks itself.
    m_thread = new MainPollingThread(&Build(), &m_poll);
    Poll()->ClearCalls();
  }
  void TearDown() override { delete m_thread; }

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
  EXPECT_TRUE(kit::Entries(Token()->Calls()).empty());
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
