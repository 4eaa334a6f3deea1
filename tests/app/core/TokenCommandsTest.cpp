// What the token commands decide without a window: the reading of a PIN
// answer, the SO PIN length query's repeats and the PIN change texts.
#include <gtest/gtest.h>

#include "TokenCommands.h"

namespace {

using tolmar::commands::PinAnswer;

struct AnswerCase {
  CK_RV rv;
  PinAnswer logIn;  // as the log-in command reads it
  PinAnswer other;  // as the PIN change and unblock commands read it
};

class PinAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(PinAnswers, AreReadByTheCommand) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(tolmar::commands::ReadLogInAnswer(c.rv), c.logIn) << std::hex << c.rv;
  EXPECT_EQ(tolmar::commands::ReadPinAnswer(c.rv), c.other) << std::hex << c.rv;
}

INSTANTIATE_TEST_SUITE_P(
    Results, PinAnswers,
    testing::Values(AnswerCase{CKR_OK, PinAnswer::Accepted, PinAnswer::Accepted},
                    AnswerCase{1, PinAnswer::Wrong, PinAnswer::Wrong}, AnswerCase{14, PinAnswer::Wrong, PinAnswer::Wrong},
                    AnswerCase{15, PinAnswer::Failed, PinAnswer::Failed},
                    AnswerCase{CKR_PIN_INCORRECT, PinAnswer::Wrong, PinAnswer::Wrong},
                    AnswerCase{CKR_PIN_LOCKED, PinAnswer::Locked, PinAnswer::Locked},
                    AnswerCase{CKR_USER_ALREADY_LOGGED_IN, PinAnswer::AlreadyLoggedIn, PinAnswer::Failed},
                    AnswerCase{CKR_USER_ANOTHER_ALREADY_LOGGED_IN, PinAnswer::Failed, PinAnswer::Failed},
                    AnswerCase{CKR_PIN_LEN_RANGE, PinAnswer::Failed, PinAnswer::Failed},
                    AnswerCase{CKR_DEVICE_ERROR, PinAnswer::Failed, PinAnswer::Failed}));

TEST(SoPinLenRange, AskedAgainOnlyAfterDeviceErrorsUpToNineCalls) {
  for (int calls = 1; calls < 9; ++calls) EXPECT_TRUE(tolmar::commands::AskSoPinLenRangeAgain(CKR_DEVICE_ERROR, calls));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_DEVICE_ERROR, 9));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_OK, 1));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_TOKEN_NOT_PRESENT, 1));
}

TEST(PinChangeTexts, UserAndSoPin) {
  const auto user = tolmar::commands::GetPinChangeTexts(tolmar::commands::kUserPinType, true);
  EXPECT_EQ(user.preparing, "Preparing to change User PIN . . .");
  EXPECT_EQ(user.progress, "Changing User PIN . . .");
  EXPECT_EQ(user.cancelled, "User PIN has not been changed because the operation was cancelled.");
  EXPECT_EQ(user.context, "Failed to change User PIN.");
  // The User PIN texts never mention the log-out the command made.
  EXPECT_EQ(user.rejected, "Failed to change User PIN.");
  EXPECT_EQ(user.success, "User PIN has been changed successfully.");

  const auto so = tolmar::commands::GetPinChangeTexts(tolmar::commands::kSoPinType, false);
  EXPECT_EQ(so.preparing, "Preparing to change SO PIN . . .");
  EXPECT_EQ(so.progress, "Changing SO PIN . . .");
  EXPECT_EQ(so.cancelled, "SO PIN has not been changed because the operation was cancelled.");
  EXPECT_EQ(so.context, "Failed to change SO PIN.");
  EXPECT_EQ(so.rejected, "Failed to change SO PIN.");
  EXPECT_EQ(so.success, "SO PIN has been changed successfully.");

  const auto soLoggedOut = tolmar::commands::GetPinChangeTexts(tolmar::commands::kSoPinType, true);
  EXPECT_EQ(soLoggedOut.rejected, "Failed to change SO PIN. Token has been automatically logged out.");
  EXPECT_EQ(soLoggedOut.success, "SO PIN has been changed successfully. Token has been automatically logged out.");
  EXPECT_EQ(soLoggedOut.context, "Failed to change SO PIN.");
}

}  // namespace
