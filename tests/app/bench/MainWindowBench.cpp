// Times a card insertion until the main window's tree shows the card: the
// card is put into a reader (the rig returns once pcscd reports it), and
// the tree item is watched from the event loop. Run by bench/main-window-bench,
// not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuiApp.h"
#include "RigWorld.h"
#include "TolmarMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%-44s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs)\n", what, values.front(),
              values[values.size() / 2], values.back(), values.size());
}

class MainWindowBench : public kit::RigWorld {
 protected:
  std::string ItemText(int index) {
    TolmarFrame& frame = *Frame();
    const wxTreeItemId item = frame.Record(index).idTreeItem.GetID();
    return item.IsOk() ? frame.SlotTree()->GetItemText(item).ToStdString() : std::string();
  }
};

TEST_F(MainWindowBench, CardInsertionToTreeItem) {
  Insert(0, kit::CardState::Token64ChangedPin);
  StartApp();
  ASSERT_TRUE(status.WaitFor("Slot list has been updated."));
  std::vector<double> fromInsertion;
  std::vector<double> fromPcscd;
  for (int run = 0; run < 12; ++run) {
    const auto start = Clock::now();
    if (run == 0)
      Insert(1, kit::CardState::Blank32);
    else
      Reinsert(1);
    const auto seen = Clock::now();
    ASSERT_TRUE(kit::PumpUntil([&] { return ItemText(1).find("[Card Present]") != std::string::npos; }, 5000));
    const auto shown = Clock::now();
    fromInsertion.push_back(Ms(shown - start));
    fromPcscd.push_back(Ms(shown - seen));
    Remove(1);
    ASSERT_TRUE(kit::PumpUntil([&] { return ItemText(1).find("[No Card Present]") != std::string::npos; }, 5000));
    // Insertions at different points of the polling interval.
    kit::Pump(137 * (run % 7));
  }
  Print("insertion -> tree item (card started)", fromInsertion);
  Print("insertion -> tree item (pcscd reports it)", fromPcscd);
}

}  // namespace
