/*
 * Scores a password by counting character classes and patterns in its bytes. computeScore gives
 * credit for length, for each class present, for digits and symbols, and for digits or symbols
 * away from both ends. It then takes points off for text of only letters or only digits, adjacent
 * repeats, runs of one class, repeated blocks, and forward or backward alphabet and digit runs,
 * and clamps the result to 0-100. getStrengthRating maps that score onto five bands of 20.
 */
#include "TolmarPasswordChecker.h"

#include <algorithm>
#include <cctype>

namespace {

// Only bytes below 0x80 can count as digits.
bool IsDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isdigit(u);
}
bool IsUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool IsLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

template <typename Pred>
int CountIf(const std::string& text, Pred pred) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), pred));
}

// Counts overlapping pairs: "ABC" under IsUpper gives 2 (AB and BC), and a text under two
// characters gives 0.
template <typename Pred>
int CountAdjacentPairs(const std::string& text, Pred pred) {
  int count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (pred(text[i]) && pred(text[i + 1])) ++count;
  return count;
}

// Occurrences of every window-long piece of `sequence`, searching again
// from `window` characters past each hit.
int CountWindows(const std::string& text, const std::string& sequence, size_t window) {
  int count = 0;
  // For the alphabet and a window of 3 this tries 24 pieces, so "abcd" counts "abc" and "bcd", 2
  // hits; resuming window characters past a hit keeps one piece from being counted twice inside a
  // single overlap.
  for (size_t start = 0; start + window <= sequence.size(); ++start) {
    const std::string piece = sequence.substr(start, window);
    for (size_t hit = text.find(piece); hit != std::string::npos; hit = text.find(piece, hit + window)) ++count;
  }
  return count;
}

}  // namespace

// Space and DEL (0x20 and 0x7F) count as symbols; control bytes and every byte from 0x80 up never
// do.
bool PasswordChecker::isSymbol(char c) const {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7F && !IsLetter(c) && !IsDigit(c);
}

// Drops the first and last character, so a digit or symbol counts as middle only when it is at
// neither end; "a1b" gives "1", and texts under three characters give an empty string.
std::string PasswordChecker::getMiddleString(const std::string& text) const {
  return text.size() < 3 ? std::string() : text.substr(1, text.size() - 2);
}

int PasswordChecker::countSymbols(const std::string& text) const {
  return CountIf(text, [this](char c) { return isSymbol(c); });
}
int PasswordChecker::countLowercase(const std::string& text) const { return CountIf(text, IsLower); }
int PasswordChecker::countUppercase(const std::string& text) const { return CountIf(text, IsUpper); }
int PasswordChecker::countNumbers(const std::string& text) const { return CountIf(text, IsDigit); }
int PasswordChecker::countLetters(const std::string& text) const { return CountIf(text, IsLetter); }
int PasswordChecker::countMiddleNumbers(const std::string& text) const { return countNumbers(getMiddleString(text)); }
int PasswordChecker::countMiddleSymbols(const std::string& text) const { return countSymbols(getMiddleString(text)); }

// Case-insensitive and led by a letter: "aA" counts 1, "aaa" counts 2, and "11" counts 0, since
// digit pairs are left to countRepeatingNumberInstances.
int PasswordChecker::countRepeatingCharacterInstances(const std::string& text) const {
  int count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (IsLetter(text[i]) && std::tolower(static_cast<unsigned char>(text[i])) ==
                                 std::tolower(static_cast<unsigned char>(text[i + 1])))
      ++count;
  return count;
}

int PasswordChecker::countConsecutiveUppercase(const std::string& text) const {
  return CountAdjacentPairs(text, IsUpper);
}
int PasswordChecker::countConsecutiveLowercase(const std::string& text) const {
  return CountAdjacentPairs(text, IsLower);
}
int PasswordChecker::countConsecutiveNumbers(const std::string& text) const {
  return CountAdjacentPairs(text, IsDigit);
}

int PasswordChecker::countRepeatingNumberInstances(const std::string& text) const {
  int count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (IsDigit(text[i]) && text[i] == text[i + 1]) ++count;
  return count;
}

// Counts each place where a two-character block is followed at once by the same block: "abab"
// gives 1, and "ababab" gives 3.
int PasswordChecker::countConsecutiveTwoCharSequences(const std::string& text) const {
  int count = 0;
  for (size_t i = 0; i + 4 <= text.size(); ++i)
    if (text.compare(i, 2, text, i + 2, 2) == 0) ++count;
  return count;
}

// "abcabc" gives 1; texts under six characters give 0.
int PasswordChecker::countConsecutiveThreeCharSequences(const std::string& text) const {
  int count = 0;
  for (size_t i = 0; i + 6 <= text.size(); ++i)
    if (text.compare(i, 3, text, i + 3, 3) == 0) ++count;
  return count;
}

int PasswordChecker::countConsecutiveCharacterSequences(const std::string& text) const {
  if (text.size() < 4) return 0;
  return countConsecutiveTwoCharSequences(text) + countConsecutiveThreeCharSequences(text);
}

// Lower-cases first, so "ABC" and "CBA" both match as forward or backward runs of the alphabet.
int PasswordChecker::countSequentialLetters(const std::string& text, size_t window) const {
  if (text.size() < window) return 0;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::string reversed(alphabet.rbegin(), alphabet.rend());
  return CountWindows(lower, alphabet, window) + CountWindows(lower, reversed, window);
}

int PasswordChecker::countSequentialNumbers(const std::string& text, size_t window) const {
  if (text.size() < window) return 0;
  const std::string digits = "01234567890";
  const std::string reversed(digits.rbegin(), digits.rend());
  return CountWindows(text, digits, window) + CountWindows(text, reversed, window);
}

// Worked case "Ab1!": 16 for length, 6 for the lowercase, 6 for the uppercase, 4 for the digit, 6
// for the symbol and 2 for the middle digit give 40. No penalty applies, so it rates GOOD.
int PasswordChecker::computeScore(const std::string& text) const {
  if (text.empty()) return 0;
  const int n = static_cast<int>(text.size());
  const int sym = countSymbols(text);
  const int low = countLowercase(text);
  const int up = countUppercase(text);
  const int num = countNumbers(text);
  const int let = countLetters(text);
  const int mid = countMiddleNumbers(text) + countMiddleSymbols(text);

  int score = 4 * n;
  if (low > 0) score += 2 * (n - low);
  if (up > 0) score += 2 * (n - up);
  if (num != n) score += 4 * num;
  score += 6 * sym;
  score += 2 * mid;
  // The 8-point bonus needs at least eight characters, a lowercase letter, an uppercase letter and
  // a digit or symbol away from both ends.
  const int requirements = (n > 7) + (low > 0) + (up > 0) + (mid > 0);
  if (n >= 8 && requirements == 4) score += 2 * requirements;

  if (let == n) score -= n;
  if (num == n) score -= n;
  const int repeats = countRepeatingCharacterInstances(text);
  // Penalties grow with the square of the count: 2 repeats cost 2 points, 3 cost 6, and a single
  // repeat costs nothing.
  score -= repeats * (repeats - 1);
  score -= 2 * countConsecutiveUppercase(text);
  score -= 2 * countConsecutiveLowercase(text);
  score -= 2 * countConsecutiveNumbers(text);
  const int digitRepeats = countRepeatingNumberInstances(text);
  score -= digitRepeats * (digitRepeats - 1);
  const int sequences = countConsecutiveCharacterSequences(text);
  // One repeated block costs 3 points, two cost 12.
  score -= 3 * sequences * sequences;
  score -= 3 * (countSequentialLetters(text, 3) + countSequentialNumbers(text, 3));

  // Penalties can push the sum below zero, and long varied text can pass 100.
  return std::clamp(score, 0, 100);
}

// Bands are half-open: 39 is WEAK, 40 is GOOD, and 80 or more is VERY STRONG; empty text scores 0
// and rates VERY WEAK.
std::string PasswordChecker::getStrengthRating(const std::string& text) const {
  const int score = computeScore(text);
  if (score < 20) return "VERY WEAK";
  if (score < 40) return "WEAK";
  if (score < 60) return "GOOD";
  if (score < 80) return "STRONG";
  return "VERY STRONG";
}
