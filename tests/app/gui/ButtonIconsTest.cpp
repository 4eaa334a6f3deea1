// Each rebuild of the slot list relabels the token buttons and puts their
// icons on again. The toolkit keeps the picture of every new bitmap a
// button is given (about 4 kB a button), so the process grew by some 32 kB
// per card removal and insertion; the icons are made once now.
#include <malloc.h>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "FakeModules.h"
#include "GuiApp.h"
#include "Tavu5Cryptoki.h"
#include "TestSupport.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"

namespace {

size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(ButtonIcons, RelabellingLeavesNoPicturesBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no malloc statistics";
#endif
  testsupport::TempDir dir;
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
  TolmarSettings settings(true);
  Tavu5Cryptoki cryptoki(kit::FakeModule::Folder() + "/libtavu5pkcs11.so");
  auto* frame = new TolmarFrame(nullptr, &cryptoki, &settings);
  frame->Show();
  kit::Pump(50);
  STRUCT_TOLMAR_TREE_ITEM loggedIn;
  loggedIn.bIsTokenPresent = loggedIn.bIsTokenSupported = loggedIn.bIsLoggedIn = true;
  loggedIn.sTokenInfo = kit::FakeToken("Token", "TAVU5-64", "0102030405C1");
  // What a rebuild and the selection after it do to the buttons.
  const auto rebuild = [&] {
    frame->ResetButtonLabels();
    frame->EnableAllControls(false);
    frame->EnableAllControls(true, loggedIn);
  };
  for (int i = 0; i < 10; ++i) rebuild();
  kit::Pump(50);
  const size_t before = HeapInUse();
  for (int i = 0; i < 200; ++i) rebuild();
  kit::Pump(50);
  const size_t after = HeapInUse();
  // 200 rebuilds gave new pictures worth about 200 * 3 * 16 kB before.
  EXPECT_LT(after > before ? after - before : 0, 256u * 1024u) << "heap grew from " << before << " to " << after;
  for (wxButton* button : {frame->Button(TolmarFrame::ID_BTN_LOGIN), frame->Button(TolmarFrame::ID_BTN_CHANGE_USER_PIN), frame->Button(TolmarFrame::ID_BTN_RENAME_TOKEN),
                           frame->Button(TolmarFrame::ID_BTN_UNLOCK_USER_PIN)}) {
    EXPECT_TRUE(button->GetBitmap().IsOk()) << button->GetName();
    EXPECT_EQ(button->GetBitmap().GetSize(), wxSize(32, 32));
  }
  EXPECT_EQ(frame->Button(TolmarFrame::ID_BTN_LOGIN)->GetLabel(), "Logout");
  frame->Destroy();
  kit::Pump(20);
}

}  // namespace
