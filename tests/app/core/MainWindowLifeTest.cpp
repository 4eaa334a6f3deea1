// The close and quit decisions of the main window as a table: the request,
// the two preferences, the open exit question, a running initialisation,
// the answer, and what becomes of the window.
#include <string>

#include <gtest/gtest.h>

#include "MainWindowLife.h"

namespace {

using tolmar::life::Request;
using tolmar::life::Step;

enum class Answer { None, Yes, No };

struct Row {
  const char* name;
  Request request;
  bool minimizeToTray;
  bool askOnExit;
  bool askingOnExit;
  bool initializing;
  Answer answer;  // None: no question may be asked
  Step effect;
};

// The decisions as the window carries them out: the first step, and the
// answer's step when a question is asked.
Step Effect(const Row& row, bool* asked) {
  const Step first = tolmar::life::FirstStep(
      row.request, {row.minimizeToTray, row.askOnExit, row.askingOnExit, row.initializing});
  *asked = first == Step::Ask;
  if (!*asked) return first;
  return tolmar::life::AfterAnswer(row.request, row.answer == Answer::Yes);
}

class CloseDecisions : public testing::TestWithParam<Row> {};

TEST_P(CloseDecisions, EndAsTheTableSays) {
  const Row& row = GetParam();
  bool asked = false;
  EXPECT_EQ(Effect(row, &asked), row.effect);
  EXPECT_EQ(asked, row.answer != Answer::None);
}

constexpr Request kClose = Request::CloseBox;
constexpr Request kQuit = Request::Quit;

INSTANTIATE_TEST_SUITE_P(
    Table, CloseDecisions,
    testing::Values(
        // Close box: the tray preference wins over the question.
        Row{"CloseTrayAsking", kClose, true, true, false, false, Answer::None, Step::Iconize},
        Row{"CloseTrayNotAsking", kClose, true, false, false, false, Answer::None, Step::Iconize},
        Row{"CloseTrayQuestionOpen", kClose, true, true, true, false, Answer::None, Step::Iconize},
        Row{"CloseNoQuestion", kClose, false, false, false, false, Answer::None, Step::Destroy},
        Row{"CloseNoQuestionFlagSet", kClose, false, false, true, false, Answer::None, Step::Destroy},
        Row{"CloseSecondRequestWhileAsking", kClose, false, true, true, false, Answer::None, Step::Destroy},
        Row{"CloseAskedYes", kClose, false, true, false, false, Answer::Yes, Step::Destroy},
        Row{"CloseAskedNo", kClose, false, true, false, false, Answer::No, Step::Refuse},
        // Quit: neither the tray preference nor the open question counts.
        Row{"QuitNoQuestion", kQuit, false, false, false, false, Answer::None, Step::Destroy},
        Row{"QuitNoQuestionTray", kQuit, true, false, true, false, Answer::None, Step::Destroy},
        Row{"QuitAskedYes", kQuit, false, true, false, false, Answer::Yes, Step::Destroy},
        Row{"QuitAskedYesTray", kQuit, true, true, true, false, Answer::Yes, Step::Destroy},
        Row{"QuitAskedNo", kQuit, false, true, false, false, Answer::No, Step::Ignore},
        // While a token is initialised nothing ends the window; minimising does not end it.
        Row{"CloseWhileInitialising", kClose, false, false, false, true, Answer::None, Step::Refuse},
        Row{"CloseAskingWhileInitialising", kClose, false, true, false, true, Answer::None, Step::Refuse},
        Row{"CloseTrayWhileInitialising", kClose, true, true, false, true, Answer::None, Step::Iconize},
        Row{"QuitWhileInitialising", kQuit, false, false, false, true, Answer::None, Step::Ignore},
        Row{"QuitAskingWhileInitialising", kQuit, false, true, false, true, Answer::None, Step::Ignore}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
