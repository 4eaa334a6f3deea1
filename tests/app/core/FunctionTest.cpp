/*
 * Checks TolmarFunction's helpers: PIN and label checks with numbered results, whitespace and
 * ASCII tests, byte, flag and version formatting, and decoding of padded fields. It also checks
 * random PIN generation, buffer shuffling and the self-inverse PIN scrambling. The parameterised
 * suites keep their case tables next to them; each case lists the inputs and the expected number
 * or text.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TolmarFunction.h"

namespace {

std::string S(const wxString& text) { return text.ToStdString(); }

struct PinCheck {
  // A null current selects the three-argument overload.
  const char* current;  // null: the three-argument form
  const char* pin;
  const char* confirmation;
  int minLength;
  int expected;
};

class CheckPinTest : public testing::TestWithParam<PinCheck> {};

TEST_P(CheckPinTest, GivesTheNumberedResult) {
  const PinCheck& c = GetParam();
  const wxString pin = wxString::FromUTF8(c.pin), confirmation = wxString::FromUTF8(c.confirmation);
  const int result = c.current ? TolmarFunction::CheckPin(wxString::FromUTF8(c.current), pin, confirmation, c.minLength)
                               : TolmarFunction::CheckPin(pin, confirmation, c.minLength);
  EXPECT_EQ(result, c.expected);
}

// Results: 0 accepted, 2 empty PIN, 7 shorter than minLength, 6 invalid character (blank or
// non-ASCII), 4 empty confirmation, 5 mismatch. The four-argument form adds 1 for an empty current
// PIN and 3 for a new PIN equal to the current one. The character check comes before the mismatch
// check ("ab\xC3\xA9" "1" against "x" gives 6), and 3 comes before the empty confirmation.
INSTANTIATE_TEST_SUITE_P(
    Rules, CheckPinTest,
    testing::Values(PinCheck{nullptr, "ab12", "ab12", 4, 0}, PinCheck{nullptr, "", "", 4, 2},
                    PinCheck{nullptr, "ab1", "ab1", 4, 7}, PinCheck{nullptr, "a b1", "a b1", 4, 6},
                    PinCheck{nullptr, "ab\xC3\xA9" "1", "x", 4, 6}, PinCheck{nullptr, "ab12", "", 4, 4},
                    PinCheck{nullptr, "ab12", "ab13", 4, 5}, PinCheck{nullptr, "ab12", "ab12", -1, 0},
                    // Four arguments: the current PIN first, then the new one.
                    PinCheck{"", "ab12", "ab12", 4, 1}, PinCheck{"ab12", "ab12", "", 4, 3},
                    PinCheck{"ab12", "", "", 4, 2}, PinCheck{"ab12", "cd34", "cd34", 4, 0},
                    PinCheck{"ab12", "cd3", "cd3", 4, 7}));

struct LabelCheck {
  const char* label;
  const char* current;
  int expected;
};

class CheckLabelTest : public testing::TestWithParam<LabelCheck> {};

TEST_P(CheckLabelTest, GivesTheNumberedResult) {
  const LabelCheck& c = GetParam();
  EXPECT_EQ(TolmarFunction::CheckLabel(wxString::FromUTF8(c.label), wxString::FromUTF8(c.current)), c.expected);
}

// Results: 1 empty, 5 same as current, 0 accepted, 8 one leading blank, 9 two or more leading, 2
// one trailing, 3 two trailing, 4 invalid character (a tab, or U+0141). "Caf\xC3\xA9" is accepted.
// Blank-only labels count as leading blanks, and "   " against "   " gives 5, so equality is
// checked first.
INSTANTIATE_TEST_SUITE_P(Rules, CheckLabelTest,
                         testing::Values(LabelCheck{"", "x", 1}, LabelCheck{"abc", "abc", 5},
                                         LabelCheck{"abc", "", 0}, LabelCheck{" abc", "", 8},
                                         LabelCheck{"  abc", "", 9}, LabelCheck{"abc ", "", 2},
                                         LabelCheck{"abc  ", "", 3}, LabelCheck{" ", "", 8},
                                         LabelCheck{"   ", "", 9}, LabelCheck{"   ", "   ", 5},
                                         LabelCheck{"ab\tc", "", 4}, LabelCheck{"Caf\xC3\xA9", "", 0},
                                         LabelCheck{"\xC5\x81odz", "", 4}));

TEST(GetWhiteSpaces, CountsBothEnds) {
  // An empty string gives -1, apart from 0. Whitespace is counted at both ends (" \t" and " \n"
  // make 4), inner blanks not at all.
  EXPECT_EQ(TolmarFunction::GetWhiteSpaces(""), -1);
  EXPECT_EQ(TolmarFunction::GetWhiteSpaces("abc"), 0);
  EXPECT_EQ(TolmarFunction::GetWhiteSpaces(" \tabc \n"), 4);
  EXPECT_EQ(TolmarFunction::GetWhiteSpaces("a b"), 0);
}

TEST(HasValidAsciiCharacters, AppliesTheBounds) {
  // An empty string passes. With the middle argument 1, U+007F passes but U+00FF fails; with 2,
  // U+00FF passes but U+0100 and the control U+001F fail. The last argument true rejects the
  // blank.
  EXPECT_TRUE(TolmarFunction::HasValidAsciiCharacters("", 1, true));
  EXPECT_TRUE(TolmarFunction::HasValidAsciiCharacters("~!\x7F", 1, true));
  EXPECT_FALSE(TolmarFunction::HasValidAsciiCharacters("a b", 1, true));
  EXPECT_TRUE(TolmarFunction::HasValidAsciiCharacters("a b", 1, false));
  EXPECT_FALSE(TolmarFunction::HasValidAsciiCharacters(wxString::FromUTF8("\xC3\xBF"), 1, false));
  EXPECT_TRUE(TolmarFunction::HasValidAsciiCharacters(wxString::FromUTF8("\xC3\xBF"), 2, false));
  EXPECT_FALSE(TolmarFunction::HasValidAsciiCharacters(wxString::FromUTF8("\xC4\x80"), 2, false));
  EXPECT_FALSE(TolmarFunction::HasValidAsciiCharacters("a\x1F", 2, false));
}

TEST(IsValidHexString, LooksAtTheFirstTwoCharacters) {
  // Only upper-case hex digits pass, and only the first two characters are looked at, so "A9zz"
  // passes while "F" alone fails.
  EXPECT_TRUE(TolmarFunction::IsValidHexString("0F"));
  EXPECT_TRUE(TolmarFunction::IsValidHexString("A9zz"));
  EXPECT_FALSE(TolmarFunction::IsValidHexString("a9"));
  EXPECT_FALSE(TolmarFunction::IsValidHexString("F"));
  EXPECT_FALSE(TolmarFunction::IsValidHexString("G0"));
}

TEST(Stringified, BytesFlagsAndNumbers) {
  const unsigned char bytes[] = {0x01, 0xAB};
  // Each byte is written as two upper-case hex digits, separated by blanks; a null buffer or zero
  // length gives an empty text.
  EXPECT_EQ(S(TolmarFunction::StringifiedByteArray(bytes, 2)), "01 AB");
  EXPECT_EQ(S(TolmarFunction::StringifiedByteArray(bytes, 0)), "");
  EXPECT_EQ(S(TolmarFunction::StringifiedByteArray(nullptr, 2)), "");
  // 0x40D sets the bits 0x1, 0x4, 0x8 and 0x400, listed from the lowest bit up.
  EXPECT_EQ(S(TolmarFunction::StringifiedTokenFlag(0x40D)),
            "CKF_RNG, CKF_LOGIN_REQUIRED, CKF_USER_PIN_INITIALIZED, CKF_TOKEN_INITIALIZED");
  // 0x10 has no name here, so only the 0x800000 flag is listed.
  EXPECT_EQ(S(TolmarFunction::StringifiedTokenFlag(0x800000 | 0x10)), "CKF_SO_PIN_TO_BE_CHANGED");
  EXPECT_EQ(S(TolmarFunction::StringifiedTokenFlag(0)), "");
  EXPECT_EQ(S(TolmarFunction::StringifiedSlotFlag(7)), "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT");
  // Bit 8 has no slot-flag name, so only CKF_HW_SLOT (4) is listed.
  EXPECT_EQ(S(TolmarFunction::StringifiedSlotFlag(4 | 8)), "CKF_HW_SLOT");
  EXPECT_EQ(S(TolmarFunction::StringifiedULongValue(18446744073709551615UL)), "18446744073709551615");
  EXPECT_EQ(S(TolmarFunction::AddFlagSeparator("")), "");
  EXPECT_EQ(S(TolmarFunction::AddFlagSeparator("A")), "A, ");
}

TEST(Stringified, VersionNumbers) {
  const struct {
    CK_BYTE major, minor;
    const char* text;
  } cases[] = {{2, 20, "2.20"}, {1, 0, "1.00"}, {3, 5, "3.05"}, {2, 1, "2.01"}, {1, 10, "1.10"}, {5, 0, "5.00"}};
  for (const auto& c : cases)
    EXPECT_EQ(S(TolmarFunction::StringifiedVersionNumber(CK_VERSION{c.major, c.minor})), c.text) << c.text;
}

TEST(Stringified, TokenLabelAndPaddedFields) {
  unsigned char label[32];
  std::memset(label, ' ', sizeof label);
  std::memcpy(label, "My Token", 8);
  EXPECT_EQ(S(TolmarFunction::StringifiedTokenLabel(label)), "My Token");
  std::memset(label + 8, 0, 24);
  // Trailing zero bytes are trimmed like trailing blanks.
  EXPECT_EQ(S(TolmarFunction::StringifiedTokenLabel(label)), "My Token");
  label[2] = 0xE9;  // one character per byte, no decoding
  std::memset(label + 8, ' ', 24);
  const wxString latin = TolmarFunction::StringifiedTokenLabel(label);
  EXPECT_EQ(latin.length(), 8u);
  EXPECT_EQ(static_cast<unsigned>(latin[2].GetValue()), 0xE9u);

  unsigned char field[64];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, "Reader \xC3\xA9 1", 11);
  // The field is decoded as UTF-8 and its trailing blanks are trimmed.
  EXPECT_EQ(TolmarFunction::StringifiedUTF8Char(field, sizeof field), wxString::FromUTF8("Reader \xC3\xA9 1"));
  EXPECT_EQ(S(TolmarFunction::StringifiedUTF8Char(nullptr, 64)), "");
  std::memset(field, ' ', sizeof field);
  EXPECT_EQ(S(TolmarFunction::StringifiedUTF8Char(field, sizeof field)), "");
  const unsigned char zeroEnd[] = {'a', 'b', 0};
  // A zero byte ends the text.
  EXPECT_EQ(S(TolmarFunction::StringifiedUTF8Char(zeroEnd, 3)), "ab");
  const unsigned char latin1[] = {'C', 'a', 'f', 0xE9, ' ', ' '};
  // Bytes that are not valid UTF-8 are read as Latin-1, so 0xE9 becomes é.
  EXPECT_EQ(TolmarFunction::StringifiedUTF8Char(latin1, 6), wxString::FromUTF8("Caf\xC3\xA9"));
}

struct PinPolicy {
  int length;
  bool digits, upper, lower, symbols;
  int expectDigits, expectUpper, expectLower, expectSymbols;
};

class RandomPinTest : public testing::TestWithParam<PinPolicy> {};

TEST_P(RandomPinTest, TakesItsShareFromEachEnabledSet) {
  const PinPolicy& p = GetParam();
  for (bool twice : {false, true}) {
    // Each policy is checked with the last argument both false and true.
    const std::string pin = S(TolmarFunction::GenerateRandomPin(p.length, p.digits, p.upper, p.lower, p.symbols, twice));
    ASSERT_EQ(pin.size(), static_cast<size_t>(p.expectDigits + p.expectUpper + p.expectLower + p.expectSymbols));
    const std::string symbols = "~!@#$%^&*()`-=_+[]{};:'\",.<>/\\?|";
    int d = 0, u = 0, l = 0, s = 0;
    for (char c : pin) {
      if (c >= '0' && c <= '9') ++d;
      else if (c >= 'A' && c <= 'Z') ++u;
      else if (c >= 'a' && c <= 'z') ++l;
      else if (symbols.find(c) != std::string::npos) ++s;
      else ADD_FAILURE() << "unexpected character " << int(c);
    }
    EXPECT_EQ(d, p.expectDigits) << pin;
    EXPECT_EQ(u, p.expectUpper) << pin;
    EXPECT_EQ(l, p.expectLower) << pin;
    EXPECT_EQ(s, p.expectSymbols) << pin;
  }
}

// The length is shared evenly over the enabled sets, and a remainder goes to the first sets: 7
// over four sets gives 2, 2, 2, 1. A share may exceed its set (32 digits, 64 symbols), and zero or
// negative length or no enabled set gives an empty PIN.
INSTANTIATE_TEST_SUITE_P(Policies, RandomPinTest,
                         testing::Values(PinPolicy{8, true, true, true, true, 2, 2, 2, 2},
                                         PinPolicy{7, true, true, true, true, 2, 2, 2, 1},
                                         PinPolicy{6, true, false, true, false, 3, 0, 3, 0},
                                         // Shares that run past a set's end.
                                         PinPolicy{32, true, false, false, false, 32, 0, 0, 0},
                                         PinPolicy{16, false, false, true, true, 0, 0, 8, 8},
                                         PinPolicy{64, false, false, false, true, 0, 0, 0, 64},
                                         // Nothing to draw from, or nothing wanted.
                                         PinPolicy{8, false, false, false, false, 0, 0, 0, 0},
                                         PinPolicy{0, true, true, true, true, 0, 0, 0, 0},
                                         PinPolicy{-3, true, true, true, true, 0, 0, 0, 0}));

TEST(RandomPin, DigitsOfAShortPinAreDistinctAndCallsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string pin = S(TolmarFunction::GenerateRandomPin(10, true, false, false, false, false));
    // Ten digits from the ten-digit set are all distinct, so a share that fits its set is drawn
    // without repeats.
    EXPECT_EQ(std::set<char>(pin.begin(), pin.end()).size(), 10u) << pin;  // a permutation of the digits
    seen.insert(pin);
  }
  // Same-second calls no longer repeat (10! orders).
  EXPECT_GT(seen.size(), 15u);
}

TEST(Randomize, PermutesTheBuffer) {
  unsigned char buffer[64], again[64];
  for (int i = 0; i < 64; ++i) buffer[i] = again[i] = static_cast<unsigned char>(i);
  TolmarFunction::Randomize(buffer, sizeof buffer);
  TolmarFunction::Randomize(again, sizeof again);
  // Shuffled, not left nearly as it was: a uniform shuffle of 64 bytes
  // leaves one in place on average, and 16 or more with a chance below 1e-13;
  // two shuffles agree with a chance of 1 in 64!.
  int inPlace = 0;
  for (int i = 0; i < 64; ++i) inPlace += buffer[i] == i ? 1 : 0;
  EXPECT_LT(inPlace, 16);
  EXPECT_NE(std::memcmp(buffer, again, sizeof buffer), 0);
  std::sort(buffer, buffer + 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], i);
  // A one-byte buffer stays as it is.
  unsigned char one = 7;
  TolmarFunction::Randomize(&one, 1);
  EXPECT_EQ(one, 7);
  unsigned char a = 1, b = 2;
  TolmarFunction::Swap(&a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(EncryptDecryptString, RoundTripsEveryByteAndHidesThePin) {
  wxString pin;
  // Every code unit 0 through 255, the zero included, plus U+0141 above Latin-1; the length is
  // kept, and scrambling twice gives the input back.
  for (unsigned c = 0; c < 256; ++c) pin += wxUniChar(c);  // zero byte included
  pin += wxUniChar(0x141u);
  const wxString scrambled = TolmarFunction::EncryptDecryptString(pin);
  EXPECT_EQ(scrambled.length(), pin.length());
  EXPECT_NE(scrambled, pin);
  EXPECT_EQ(TolmarFunction::EncryptDecryptString(scrambled), pin);

  const wxString plain = "12345678";
  const wxString kept = TolmarFunction::EncryptDecryptString(plain);
  // The scrambled text must not contain the plain PIN.
  EXPECT_EQ(kept.Find(plain), wxNOT_FOUND);
  EXPECT_EQ(TolmarFunction::EncryptDecryptString(kept), plain);
  EXPECT_EQ(TolmarFunction::EncryptDecryptString(""), "");
}

TEST(WipeString, EmptiesTheText) {
  wxString pin = "12345678";
  // The string must be left empty afterwards.
  TolmarFunction::WipeString(pin);
  EXPECT_TRUE(pin.empty());
}

}  // namespace
