// Records every text the main window shows in its message line, in order
// (through the main window's status listener).
//
//   kit::StatusRecorder status;                       // records until it goes away
//   ... run a command ...
//   EXPECT_TRUE(status.WaitFor("Slot list has been updated."));
//   EXPECT_EQ(status.Texts(), (std::vector<std::string>{"Updating slot list . . .",
//                                                       "Slot list has been updated."}));
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kit {

class StatusRecorder {
 public:
  StatusRecorder();
  ~StatusRecorder();
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;

  const std::vector<std::string>& Texts() const { return m_texts; }
  // Texts recorded from position `mark` (a Size() taken earlier) on.
  std::vector<std::string> Since(size_t mark) const;
  size_t Size() const { return m_texts.size(); }
  std::string Last() const { return m_texts.empty() ? std::string() : m_texts.back(); }
  void Clear() { m_texts.clear(); }
  // Pumps events until `text` is recorded at or after `mark` (true) or
  // `limitMs` passed (false).
  bool WaitFor(const std::string& text, int limitMs = 10000, size_t mark = 0);

 private:
  std::vector<std::string> m_texts;
};

}  // namespace kit
