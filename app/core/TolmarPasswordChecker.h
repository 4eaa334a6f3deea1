// Rates the strength of a PIN or password: a 0-100 score from length and
// variety less repetitions and sequences, mapped to five fixed ratings.
#pragma once

#include <string>

// Keeps no state, so one instance can rate any number of texts. Every count works on bytes, so a
// multibyte character is counted byte by byte.
class PasswordChecker {
 public:
  PasswordChecker() = default;
  virtual ~PasswordChecker() = default;

  // Returns one of VERY WEAK, WEAK, GOOD, STRONG or VERY STRONG, by bands of 20 over computeScore.
  std::string getStrengthRating(const std::string& text) const;
  // Returns 0 to 100, and 0 for empty text.
  int computeScore(const std::string& text) const;

  int countSymbols(const std::string& text) const;
  int countLowercase(const std::string& text) const;
  int countUppercase(const std::string& text) const;
  int countNumbers(const std::string& text) const;
  int countLetters(const std::string& text) const;
  int countMiddleNumbers(const std::string& text) const;
  int countMiddleSymbols(const std::string& text) const;
  int countRepeatingCharacterInstances(const std::string& text) const;
  int countConsecutiveUppercase(const std::string& text) const;
  int countConsecutiveLowercase(const std::string& text) const;
  int countConsecutiveNumbers(const std::string& text) const;
  int countRepeatingNumberInstances(const std::string& text) const;
  int countConsecutiveCharacterSequences(const std::string& text) const;
  int countConsecutiveTwoCharSequences(const std::string& text) const;
  int countConsecutiveThreeCharSequences(const std::string& text) const;
  // window is the run length searched for, 3 in computeScore; text shorter than window gives 0.
  int countSequentialLetters(const std::string& text, size_t window) const;
  int countSequentialNumbers(const std::string& text, size_t window) const;
  bool isSymbol(char c) const;
  std::string getMiddleString(const std::string& text) const;
};
