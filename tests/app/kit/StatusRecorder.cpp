/*
 * Records the main window's message-line texts through a status listener that the constructor
 * installs and the destructor removes; WaitFor pumps events until a text shows up at or after a
 * mark.
 */
#include "StatusRecorder.h"

#include <algorithm>

#include "GuiApp.h"
#include "StatusListener.h"

namespace kit {

StatusRecorder::StatusRecorder() {
  tolmar::ui::SetStatusListener([this](const wxString& text) { m_texts.push_back(text.ToStdString(wxConvUTF8)); });
}

StatusRecorder::~StatusRecorder() { tolmar::ui::SetStatusListener(nullptr); }

std::vector<std::string> StatusRecorder::Since(size_t mark) const {
  if (mark >= m_texts.size()) return {};
  return {m_texts.begin() + static_cast<long>(mark), m_texts.end()};
}

bool StatusRecorder::WaitFor(const std::string& text, int limitMs, size_t mark) {
  return PumpUntil(
      [&] {
        // Clamped so that a mark past the end waits only for texts still to come.
        const auto from = m_texts.begin() + static_cast<long>(std::min(mark, m_texts.size()));
        return std::find(from, m_texts.end(), text) != m_texts.end();
      },
      limitMs);
}

}  // namespace kit
