// The input rules of the token and PIN dialogs: check order, exact message,
// the field sent back to and its caret.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TokenDlgRules.h"

namespace dlg = tolmar::tokendlg;
using dlg::Caret;
using dlg::Field;

namespace {

// S and W convert through UTF-8 both ways, so each two-byte escape in the tables becomes one
// character of the wxString and lengths count characters, not bytes.
std::string S(const wxString& text) { return text.ToStdString(wxConvUTF8); }
wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

// The verdict a check must give: code 0 when accepted, else the code of the first fault, with its
// message, the field to focus and where its caret goes.
struct Expect {
  int code;
  const char* message;
  Field field;
  Caret caret;
};

// Accepted() is checked as well, so it must agree with the code being 0.
void ExpectVerdict(const dlg::Verdict& v, const Expect& e) {
  EXPECT_EQ(v.code, e.code);
  EXPECT_EQ(S(v.message), e.message);
  EXPECT_EQ(v.field, e.field);
  EXPECT_EQ(v.caret, e.caret);
  EXPECT_EQ(v.Accepted(), e.code == 0);
}

// ---------------------------------------------------------------------------
// Log-in dialog

TEST(LogInRules, ModesGiveHeaderActionAndPrompt) {
  // The token name appears only in the mode-0 header; modes 1 and 2 have fixed texts and an
  // unknown mode gets an empty header.
  EXPECT_EQ(S(dlg::LogInHeader(0, "My Token")), "Enter User PIN for \"My Token\".");
  EXPECT_EQ(S(dlg::LogInHeader(1, "ignored")),
            "Re-initializing this token will permanently remove all the information currently saved in the token.\n"
            "If you would like to continue, please enter SO PIN for the token.");
  EXPECT_EQ(S(dlg::LogInHeader(2, "ignored")),
            "P12/PFX Password Required\nPlease enter the password used to protect the certificate.");
  EXPECT_EQ(S(dlg::LogInHeader(7, "ignored")), "");

  // Mode 2 reads "OK", mode 1 "Continue", and any other mode, -1 included, falls back to "Login".
  EXPECT_EQ(S(dlg::LogInActionLabel(0)), "Login");
  EXPECT_EQ(S(dlg::LogInActionLabel(1)), "Continue");
  EXPECT_EQ(S(dlg::LogInActionLabel(2)), "OK");
  EXPECT_EQ(S(dlg::LogInActionLabel(-1)), "Login");

  // The only log-in fault is an empty entry, code 1 with focus on the New field; an unknown mode
  // uses the User PIN message.
  ExpectVerdict(dlg::CheckLogIn(0, ""), {1, "Please input the User PIN.", Field::New, Caret::Keep});
  ExpectVerdict(dlg::CheckLogIn(1, ""), {1, "Please input the SO PIN.", Field::New, Caret::Keep});
  ExpectVerdict(dlg::CheckLogIn(2, ""), {1, "Please input the password.", Field::New, Caret::Keep});
  ExpectVerdict(dlg::CheckLogIn(9, ""), {1, "Please input the User PIN.", Field::New, Caret::Keep});
  // Anything typed passes, a single blank included.
  ExpectVerdict(dlg::CheckLogIn(0, " "), {0, "", Field::Keep, Caret::Keep});
}

TEST(LogInRules, PinEntriesStayWithinTheLogInBuffer) {
  // PIN modes never go above 16 characters, and a limit of 0 also becomes 16; mode 2 takes the
  // given limit, 100 here. A negative length is capped to 16 while 1 stays 1.
  EXPECT_EQ(dlg::LogInMaxLength(0, 8), 8);
  EXPECT_EQ(dlg::LogInMaxLength(0, 16), 16);
  EXPECT_EQ(dlg::LogInMaxLength(1, 20), 16);
  EXPECT_EQ(dlg::LogInMaxLength(0, 0), 16);  // no limit would mean any length
  EXPECT_EQ(dlg::LogInMaxLength(2, 100), 100);  // a password is not a PIN
  EXPECT_EQ(dlg::CappedPinLength(-3), 16);
  EXPECT_EQ(dlg::CappedPinLength(1), 1);
}

// ---------------------------------------------------------------------------
// Change-PIN dialog

struct ChangeCase {
  int pinType;
  const char* current;
  const char* pin;
  const char* verification;
  int minLength;
  Expect expect;
};

class ChangePinRules : public testing::TestWithParam<ChangeCase> {};

// The checks run in a fixed order and the first failing one decides: current PIN empty (1), new
// PIN empty (2) or equal to the current one (3), shorter than the minimum (7), holding a character
// outside the allowed set (6), verification empty (4), verification different (5). Length faults
// put the caret at the end; the other faults on the New and Verify fields select all.
TEST_P(ChangePinRules, FirstFaultWins) {
  const ChangeCase& c = GetParam();
  ExpectVerdict(dlg::CheckChangePin(c.pinType, W(c.current), W(c.pin), W(c.verification), c.minLength), c.expect);
}

// Per the rows, a blank or a two-byte character fails the character check while 0x7F passes;
// "5678" followed by a two-byte character gets 6 although its verification differs, since
// characters come first; "abcd" against "ABCD" shows the comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangePinRules,
    testing::Values(
        // Both current and new empty: the current PIN comes first.
        ChangeCase{0, "", "", "", 4, {1, "Please input the current User PIN.", Field::Current, Caret::Keep}},
        ChangeCase{0, "1234", "1234", "1234", 4, {3, "Please input a new User PIN.", Field::New, Caret::SelectAll}},
        ChangeCase{0, "1234", "", "", 4, {2, "Please input a new User PIN.", Field::New, Caret::SelectAll}},
        ChangeCase{0, "1234", "567", "567", 4,
                   {7, "User PIN must be at least 4 characters long.", Field::New, Caret::End}},
        // Too short and holding a blank: the length is reported.
        ChangeCase{0, "1234", "5 6", "5 6", 4,
                   {7, "User PIN must be at least 4 characters long.", Field::New, Caret::End}},
        ChangeCase{0, "1234", "56 78", "56 78", 4,
                   {6, "Please input a valid User PIN value.", Field::New, Caret::SelectAll}},
        ChangeCase{0, "1234", "5678\xC3\xA9", "x", 4,
                   {6, "Please input a valid User PIN value.", Field::New, Caret::SelectAll}},
        ChangeCase{0, "1234", "5678", "", 4, {4, "Please verify the new User PIN.", Field::Verify, Caret::SelectAll}},
        ChangeCase{0, "1234", "5678", "56789", 4,
                   {5, "Failed to verify the new User PIN.", Field::Verify, Caret::SelectAll}},
        ChangeCase{0, "1234", "abcd", "ABCD", 4,
                   {5, "Failed to verify the new User PIN.", Field::Verify, Caret::SelectAll}},
        // The current PIN is tested for nothing but being there.
        ChangeCase{0, " \xC3\xA9", "5678\x7F", "5678\x7F", 4, {0, "", Field::Keep, Caret::Keep}},
        // SO PIN: its own texts, the same minimum printed.
        ChangeCase{1, "", "", "", 6, {1, "Please input the current SO PIN.", Field::Current, Caret::Keep}},
        ChangeCase{1, "12345678", "", "", 6, {2, "Please input a new SO PIN.", Field::New, Caret::SelectAll}},
        ChangeCase{1, "12345678", "12345678", "", 6,
                   {3, "Please input a new SO PIN.", Field::New, Caret::SelectAll}},
        ChangeCase{1, "12345678", "123", "123", 6,
                   {7, "SO PIN must be at least 6 characters long.", Field::New, Caret::End}},
        ChangeCase{1, "12345678", "abc def", "", 6,
                   {6, "Please input a valid SO PIN value.", Field::New, Caret::SelectAll}},
        ChangeCase{1, "12345678", "abcdef", "", 6, {4, "Please verify the new SO PIN.", Field::Verify, Caret::SelectAll}},
        ChangeCase{1, "12345678", "abcdef", "abcdeg", 6,
                   {5, "Failed to verify the new SO PIN.", Field::Verify, Caret::SelectAll}},
        // Another PIN type keeps the focus rules but has no texts.
        ChangeCase{3, "1234", "", "", 4, {2, "", Field::New, Caret::SelectAll}}));

// A true second argument gives the "Change ... PIN for" header with the name in quotes; false
// gives the default-PIN prompt. Type 2 has no name in its header, and an unknown type gets the
// User PIN captions.
TEST(ChangePinRules, HeadersAndCaptions) {
  EXPECT_EQ(S(dlg::ChangePinHeader(0, true, "Tok")), "Change User PIN for \"Tok\"");
  EXPECT_EQ(S(dlg::ChangePinHeader(1, true, "Tok")), "Change SO PIN for \"Tok\"");
  EXPECT_EQ(S(dlg::ChangePinHeader(0, false, "Tok")),
            "This application detected your token with a default User PIN.\n"
            "To make your token more secure, please change your User PIN now.");
  EXPECT_EQ(S(dlg::ChangePinHeader(1, false, "Tok")),
            "This application detected your token with a default SO PIN.\n"
            "To make your token more secure, please change your SO PIN now.");
  EXPECT_EQ(S(dlg::ChangePinHeader(2, true, "Tok")), "Change User PIN");

  const dlg::ChangePinCaptions user = dlg::GetChangePinCaptions(0);
  EXPECT_EQ(S(user.current), "Current User PIN:");
  EXPECT_EQ(S(user.fresh), "New User PIN:");
  EXPECT_EQ(S(user.verify), "Verify New User PIN:");
  const dlg::ChangePinCaptions so = dlg::GetChangePinCaptions(1);
  EXPECT_EQ(S(so.current), "Current SO PIN:");
  EXPECT_EQ(S(so.fresh), "New SO PIN:");
  EXPECT_EQ(S(so.verify), "Verify New SO PIN:");
  EXPECT_EQ(S(dlg::GetChangePinCaptions(5).fresh), "New User PIN:");

  EXPECT_EQ(S(dlg::ChangePinMessage(0, 9, 4)), "");
  EXPECT_EQ(S(dlg::ChangePinMessage(1, 0, 4)), "");
}

// ---------------------------------------------------------------------------
// Unblock dialog

struct UnlockCase {
  const char* soPin;
  const char* pin;
  const char* verification;
  int minLength;
  Expect expect;
};

class UnlockPinRules : public testing::TestWithParam<UnlockCase> {};

// The unblock check keeps the change check's order without the new-equals-current step: SO PIN
// empty (1), new empty (2), too short (7), bad character (6), verification empty (4), mismatch
// (5). The caret is always left where it is.
TEST_P(UnlockPinRules, FirstFaultWins) {
  const UnlockCase& c = GetParam();
  ExpectVerdict(dlg::CheckUnlockPin(W(c.soPin), W(c.pin), W(c.verification), c.minLength), c.expect);
}

// "1 3" with no verification gets 7, so length comes before both the character and the
// verification checks; a two-byte character after "1234" fails as invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, UnlockPinRules,
    testing::Values(
        UnlockCase{"", "", "", 4, {1, "Please input the current SO PIN.", Field::Current, Caret::Keep}},
        UnlockCase{"12345678", "", "", 4, {2, "Please input a new User PIN.", Field::New, Caret::Keep}},
        UnlockCase{"12345678", "123", "123", 4,
                   {7, "User PIN must be at least 4 characters long.", Field::New, Caret::Keep}},
        UnlockCase{"12345678", "1 3", "", 4,
                   {7, "User PIN must be at least 4 characters long.", Field::New, Caret::Keep}},
        UnlockCase{"12345678", "12 34", "12 34", 4,
                   {6, "Please input a valid User PIN value.", Field::New, Caret::Keep}},
        UnlockCase{"12345678", "1234\xC2\x80", "1234\xC2\x80", 4,
                   {6, "Please input a valid User PIN value.", Field::New, Caret::Keep}},
        UnlockCase{"12345678", "1234", "", 4, {4, "Please verify the new User PIN.", Field::Verify, Caret::Keep}},
        UnlockCase{"12345678", "abcd", "ABCD", 4,
                   {5, "Failed to verify the new User PIN.", Field::Verify, Caret::Keep}},
        // Exactly the minimum passes; 0x7F passes; an SO PIN of one blank passes.
        UnlockCase{" ", "abc\x7F", "abc\x7F", 4, {0, "", Field::Keep, Caret::Keep}}));

TEST(UnlockPinRules, Header) {
  EXPECT_EQ(S(dlg::UnlockHeader("Work Token")), "Unlock User PIN for \"Work Token\"");
}

// ---------------------------------------------------------------------------
// Rename dialog

struct RenameCase {
  const char* label;
  const char* current;
  Expect expect;
};

class RenameRules : public testing::TestWithParam<RenameCase> {};

// Order per the rows: empty (1); a trailing blank (2, or 3 for more than one) before any bad
// character (4); equal to the current label (5) before a leading blank (8, or 9 for more).
// Trailing faults put the caret at the end, leading ones at the start.
TEST_P(RenameRules, MessageAndCaret) {
  const RenameCase& c = GetParam();
  ExpectVerdict(dlg::CheckRenameLabel(W(c.label), W(c.current)), c.expect);
}

// The comparison with the current label is case-sensitive, since "old" against "Old" is accepted;
// a control character fails, and of the two-byte characters in these rows one passes and another
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, RenameRules,
    testing::Values(
        RenameCase{"", "Old", {1, "Please enter a valid token label.", Field::New, Caret::Keep}},
        RenameCase{"Old", "Old", {5, "Please enter a new token label.", Field::New, Caret::SelectAll}},
        RenameCase{"old", "Old", {0, "", Field::Keep, Caret::Keep}},
        RenameCase{"New ", "Old", {2, "Token label should not end with a white-space.", Field::New, Caret::End}},
        RenameCase{"New  ", "Old", {3, "Token label should not end with white-spaces.", Field::New, Caret::End}},
        RenameCase{" New", "Old", {8, "Token label should not start with a white-space.", Field::New, Caret::Start}},
        RenameCase{"  New", "Old", {9, "Token label should not start with white-spaces.", Field::New, Caret::Start}},
        RenameCase{" New ", "Old", {9, "Token label should not start with white-spaces.", Field::New, Caret::Start}},
        RenameCase{"   ", "Old", {9, "Token label should not start with white-spaces.", Field::New, Caret::Start}},
        RenameCase{" ", "Old", {8, "Token label should not start with a white-space.", Field::New, Caret::Start}},
        RenameCase{"Ne\xC5\x81", "Old", {4, "Please enter a valid token label.", Field::New, Caret::SelectAll}},
        RenameCase{"Ne\x01w", "Old", {4, "Please enter a valid token label.", Field::New, Caret::SelectAll}},
        RenameCase{"My New Caf\xC3\xA9", "Old", {0, "", Field::Keep, Caret::Keep}},
        // Ending with a blank is found before the bad character; equal to the
        // current label before the leading blank.
        RenameCase{"Ne\xC5\x81 ", "Old", {2, "Token label should not end with a white-space.", Field::New, Caret::End}},
        RenameCase{" Old", " Old", {5, "Please enter a new token label.", Field::New, Caret::SelectAll}}));

// ---------------------------------------------------------------------------
// Initialisation dialog

struct InitCase {
  bool so;
  const char* pin;
  const char* verification;
  int minLength;
  Expect expect;
};

class InitPinRules : public testing::TestWithParam<InitCase> {};

// With no current PIN the checks are: empty (2), too short (7), bad character (6), verification
// empty (4), mismatch (5); an empty PIN already gets the select-all caret.
TEST_P(InitPinRules, ManualInput) {
  const InitCase& c = GetParam();
  ExpectVerdict(dlg::CheckInitManualPin(c.so, W(c.pin), W(c.verification), c.minLength), c.expect);
}

// The SO rows use their own texts, "an SO PIN" in place of "a User PIN", and print the minimum
// they were given.
INSTANTIATE_TEST_SUITE_P(
    Table, InitPinRules,
    testing::Values(
        InitCase{false, "", "", 4, {2, "Please input a User PIN.", Field::New, Caret::SelectAll}},
        InitCase{false, "123", "123", 4, {7, "User PIN must be at least 4 characters long.", Field::New, Caret::End}},
        // A bad character is found even with the verification empty.
        InitCase{false, "12 34", "", 4, {6, "Please input a valid User PIN value.", Field::New, Caret::SelectAll}},
        InitCase{false, "1234\x1F", "", 4, {6, "Please input a valid User PIN value.", Field::New, Caret::SelectAll}},
        InitCase{false, "1234", "", 4, {4, "Please verify the User PIN.", Field::Verify, Caret::SelectAll}},
        InitCase{false, "1234", "1235", 4, {5, "Failed to verify the User PIN.", Field::Verify, Caret::SelectAll}},
        InitCase{false, "1234", "1234", 4, {0, "", Field::Keep, Caret::Keep}},
        InitCase{true, "", "", 6, {2, "Please input an SO PIN.", Field::New, Caret::SelectAll}},
        InitCase{true, "12345", "", 6, {7, "SO PIN must be at least 6 characters long.", Field::New, Caret::End}},
        InitCase{true, "123 456", "", 6, {6, "Please input a valid SO PIN value.", Field::New, Caret::SelectAll}},
        InitCase{true, "123456", "", 6, {4, "Please verify the SO PIN.", Field::Verify, Caret::SelectAll}},
        InitCase{true, "123456", "123457", 6, {5, "Failed to verify the SO PIN.", Field::Verify, Caret::SelectAll}},
        // A minimum above the field's limit lets nothing through.
        InitCase{false, "12345678", "12345678", 9,
                 {7, "User PIN must be at least 9 characters long.", Field::New, Caret::End}}));

TEST(InitPinRules, PagesOfEachType) {
  // Each PIN type drops the two pages it does not use, listed highest index first so that removing
  // them in that order leaves the lower index on the same page: the default type keeps page 0,
  // manual page 1, random page 2. Other types drop nothing.
  EXPECT_EQ(dlg::PinPagesToDelete(PIN_TYPE_DEFAULT), (std::vector<int>{2, 1}));
  EXPECT_EQ(dlg::PinPagesToDelete(PIN_TYPE_MANUAL), (std::vector<int>{2, 0}));
  EXPECT_EQ(dlg::PinPagesToDelete(PIN_TYPE_RANDOM), (std::vector<int>{1, 0}));
  EXPECT_TRUE(dlg::PinPagesToDelete(3).empty());
  EXPECT_TRUE(dlg::PinPagesToDelete(-1).empty());
  EXPECT_EQ(dlg::NoteWrapWidth(400), 250);
  EXPECT_EQ(dlg::NoteWrapWidth(15), 8);  // 7 + 1, each part truncated
}

// A random-type policy with the given length and character classes; the other settings keep their
// defaults.
STRUCT_PIN_SETTINGS RandomPolicy(int length, bool digits, bool upper, bool lower, bool symbols) {
  STRUCT_PIN_SETTINGS s;
  s.intPinType = PIN_TYPE_RANDOM;
  s.intPinMaxLen = length;
  s.bUseNumbers = digits;
  s.bUseUppercaseLetters = upper;
  s.bUseLowercaseLetters = lower;
  s.bUseSymbols = symbols;
  return s;
}

TEST(InitPinRules, RandomPinFollowsThePolicy) {
  // Eight characters drawn from digits and lower case only; each is ASCII, so casting its code to
  // char is enough to test its class.
  const wxString pin = dlg::DrawRandomPin(RandomPolicy(8, true, false, true, false), false, wxString());
  ASSERT_EQ(pin.length(), 8u);
  for (wxUniChar c : pin) {
    const char ch = static_cast<char>(c.GetValue());
    EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) << ch;
  }
  // Longer than a log-in carries: cut to 16.
  EXPECT_EQ(dlg::DrawRandomPin(RandomPolicy(40, true, true, true, true), true, wxString()).length(), 16u);
  // Nothing to draw from: empty, and no endless redraw against an empty PIN.
  EXPECT_EQ(dlg::DrawRandomPin(RandomPolicy(8, false, false, false, false), false, wxString()), "");
  EXPECT_EQ(dlg::DrawRandomPin(RandomPolicy(0, true, false, false, false), false, wxString()), "");
}

// If the nine remaining digits were equally likely, the chance that one is never drawn in 300
// tries is about 9 × (8/9)^300, near 4e-15, so expecting all nine does not flake.
TEST(InitPinRules, RandomPinAvoidsTheOtherOne) {
  // A one-digit PIN has ten values: with the other one taken, the draw must
  // land on the other nine every time.
  const STRUCT_PIN_SETTINGS oneDigit = RandomPolicy(1, true, false, false, false);
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    // i % 2 alternates the second argument so that both of its values must avoid the other PIN.
    const wxString pin = dlg::DrawRandomPin(oneDigit, i % 2 == 1, "7");
    ASSERT_EQ(pin.length(), 1u);
    ASSERT_NE(pin, "7");
    seen.insert(S(pin));
  }
  EXPECT_EQ(seen.size(), 9u);  // and it is random over the rest
}

}  // namespace
