/*
 * Pins the password checker's score and its five-step rating, with cases sitting just either side
 * of each rating boundary, and separately checks the counting helpers the score is built from.
 * Each case runs on a fresh checker, so no state carries over between strings.
 */
#include <string>

#include <gtest/gtest.h>

#include "TolmarPasswordChecker.h"

namespace {

struct ScoreCase {
  const char* text;
  int score;
  const char* rating;
};

// Each ScoreCase in the instantiation below becomes one separate run of ScoresAndRates.
class PasswordCheckerTest : public testing::TestWithParam<ScoreCase> {};

// Scores worked out by hand from the scoring rules, around each boundary.
TEST_P(PasswordCheckerTest, ScoresAndRates) {
  const ScoreCase& c = GetParam();
  PasswordChecker checker;
  EXPECT_EQ(checker.computeScore(c.text), c.score) << c.text;
  EXPECT_EQ(checker.getStrengthRating(c.text), c.rating) << c.text;
}

// The pairs 19/20, 39/40, 59/60 and 79/80 fix the boundaries the test expects: below 20 very weak,
// 20 to 39 weak, 40 to 59 good, 60 to 79 strong, 80 and up very strong.
INSTANTIATE_TEST_SUITE_P(Boundaries, PasswordCheckerTest,
                         testing::Values(ScoreCase{"", 0, "VERY WEAK"}, ScoreCase{"1234", 4, "VERY WEAK"},
                                         ScoreCase{"aaaa", 0, "VERY WEAK"}, ScoreCase{"!", 10, "VERY WEAK"},
                                         ScoreCase{"baAQA", 19, "VERY WEAK"}, ScoreCase{"@!", 20, "WEAK"},
                                         ScoreCase{"2020!", 39, "WEAK"}, ScoreCase{"@0x!", 40, "GOOD"},
                                         ScoreCase{"xA@A@0", 59, "GOOD"}, ScoreCase{"x!@!B", 60, "STRONG"},
                                         ScoreCase{"1!1!aQ1", 79, "STRONG"}, ScoreCase{"099!!Ab", 80, "VERY STRONG"},
                                         // Eight characters with both cases and a middle digit: +8.
                                         ScoreCase{"aB3dEf5h", 69, "STRONG"},
                                         ScoreCase{"!@#$%^&*()_+{}:|<>?~", 100, "VERY STRONG"}));

TEST(PasswordCheckerCounts, SequencesAndRepeats) {
  PasswordChecker checker;
  EXPECT_EQ(checker.countSequentialLetters("xAbCdq", 3), 2);  // abc, bcd
  EXPECT_EQ(checker.countSequentialLetters("cba", 3), 1);
  EXPECT_EQ(checker.countSequentialNumbers("8901", 3), 1);  // 890; 901 is no window of 0-9-0
  EXPECT_EQ(checker.countSequentialNumbers("210", 3), 1);
  EXPECT_EQ(checker.countSequentialNumbers("12", 3), 0);
  EXPECT_EQ(checker.countConsecutiveCharacterSequences("abab"), 1);
  EXPECT_EQ(checker.countConsecutiveCharacterSequences("abcabc"), 1);  // "abc" repeated
  EXPECT_EQ(checker.countRepeatingCharacterInstances("aAb11"), 1);
  EXPECT_EQ(checker.countRepeatingNumberInstances("1122"), 2);
  // Only characters strictly between the first and the last count as middle: "!a!" has just "a"
  // there, and "1231" has "23", two digits.
  EXPECT_EQ(checker.countMiddleSymbols("!a!"), 0);
  EXPECT_EQ(checker.countMiddleNumbers("1231"), 2);
  // Space and 0x7F count as symbols but 0x80 does not, so bytes above the 7-bit range are never
  // symbols to this check.
  EXPECT_TRUE(checker.isSymbol(' '));
  EXPECT_TRUE(checker.isSymbol('\x7F'));
  EXPECT_FALSE(checker.isSymbol('\x80'));
  // Two characters leave nothing between first and last, so the middle is empty.
  EXPECT_EQ(checker.getMiddleString("ab"), "");
}

}  // namespace
