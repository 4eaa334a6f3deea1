// What the token commands decide without a window: the reading of a PIN
// answer, the SO PIN length query's repeats, the PIN change texts, and the
// module results that end the token's log-in.
#include <gtest/gtest.h>

#include "CommandFailure.h"
#include "TokenCommands.h"

namespace {

using tolmar::commands::PinAnswer;

// One module result with the answer expected from the log-in reader and from the reader that the
// PIN change and unblock commands use.
struct AnswerCase {
  CK_RV rv;
  PinAnswer logIn;  // as the log-in command reads it
  PinAnswer other;  // as the PIN change and unblock commands read it
};

class PinAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(PinAnswers, AreReadByTheCommand) {
  const AnswerCase& c = GetParam();
  // The result is printed in hex when an expectation fails, to tell the rows apart.
  EXPECT_EQ(tolmar::commands::ReadLogInAnswer(c.rv), c.logIn) << std::hex << c.rv;
  EXPECT_EQ(tolmar::commands::ReadPinAnswer(c.rv), c.other) << std::hex << c.rv;
}

// The two readers differ only on CKR_USER_ALREADY_LOGGED_IN, which the log-in reads as
// AlreadyLoggedIn and the others as Failed; the raw values 1 and 14 are read as Wrong, 15 as
// Failed.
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

// Only CKR_DEVICE_ERROR asks again, and only while fewer than nine calls have been made, so the
// query runs at most nine times; a success or any other error stops it at once.
TEST(SoPinLenRange, AskedAgainOnlyAfterDeviceErrorsUpToNineCalls) {
  for (int calls = 1; calls < 9; ++calls) EXPECT_TRUE(tolmar::commands::AskSoPinLenRangeAgain(CKR_DEVICE_ERROR, calls));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_DEVICE_ERROR, 9));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_OK, 1));
  EXPECT_FALSE(tolmar::commands::AskSoPinLenRangeAgain(CKR_TOKEN_NOT_PRESENT, 1));
}

TEST(PinChangeTexts, UserAndSoPin) {
  // The second argument changes only the SO PIN's rejected and success texts, which then gain the
  // automatic log-out sentence; the context text never changes.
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

// A session the module no longer knows, or a card that left, ends the
// log-in; any other answer leaves it to the command.
struct EndCase {
  CK_RV rv;
  bool ends;
  const char* description;
};

class LogInEnds : public testing::TestWithParam<EndCase> {};

// ModuleFailure's logInOver must agree with EndsLogIn for the same result, and its text is the
// given context, one blank, then the result's description.
TEST_P(LogInEnds, ByTheModulesResult) {
  const EndCase& c = GetParam();
  EXPECT_EQ(tolmar::EndsLogIn(c.rv), c.ends);
  const tolmar::CommandFailure failure = tolmar::ModuleFailure(c.rv, "Failed to logout.");
  EXPECT_EQ(failure.logInOver, c.ends);
  EXPECT_EQ(failure.text, std::string("Failed to logout. ") + c.description);
}

// Four results end the log-in. CKR_USER_NOT_LOGGED_IN is described as a log-out yet leaves the
// ending to the command, and an unlisted result such as CKR_SESSION_COUNT is called unknown, with
// its value as eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Results, LogInEnds,
    testing::Values(EndCase{CKR_SESSION_HANDLE_INVALID, true, "The specified session handle was invalid."},
                    EndCase{CKR_SESSION_CLOSED, true, "The session was closed."},
                    EndCase{CKR_DEVICE_REMOVED, true, "The token was removed from its slot."},
                    EndCase{CKR_TOKEN_NOT_PRESENT, true, "The token was not present in its slot."},
                    EndCase{CKR_USER_NOT_LOGGED_IN, false, "Token has been automatically logged out."},
                    EndCase{CKR_DEVICE_ERROR, false, "Some problem has occurred with the token and/or slot."},
                    EndCase{CKR_TOKEN_NOT_RECOGNIZED, false,
                            "The Cryptoki library and/or slot does not recognize the token in the slot."},
                    EndCase{CKR_SLOT_ID_INVALID, false, "The specified slot ID is not valid."},
                    EndCase{CKR_PIN_INCORRECT, false, "The specified PIN is incorrect."},
                    EndCase{CKR_SESSION_COUNT, false,
                            "An unknown Cryptoki error has occurred. [0x000000B1]"}));

// AutomaticLogOut needs no module result: it appends the fixed log-out sentence and marks the
// log-in over, while CKR_OK does not end it.
TEST(LogInEnds, AutomaticLogOutIsMarkedOver) {
  const tolmar::CommandFailure failure = tolmar::AutomaticLogOut("Failed to rename token.");
  EXPECT_EQ(failure.text, "Failed to rename token. Token has been automatically logged out.");
  EXPECT_TRUE(failure.logInOver);
  EXPECT_FALSE(tolmar::EndsLogIn(CKR_OK));
}

}  // namespace
