// The window's second look at the slots once a pause of polling has ended.
// While polling is paused no pass runs, and a card taken out and put back
// (the same one or another) leaves both counts as they were: the polling
// thread cannot tell. The kept sessions can: the token module closes those
// of a card that left its reader, and says so without sending the card a
// command. So the first pass after a pause asks the window to look, and the
// window asks the module about each kept session; only after a pause held
// across a dialog does it also read the selected slot's token again, since
// nothing else tells another card in a slot without a session.
#include <algorithm>
#include <vector>

#include "MainWindowPolling.h"
#include "TokenCommands.h"
#include "TolmarMain.h"

bool TolmarFrame::MayLookAgain() {
  return MayLookAtCards() && !m_bCommandRunning && !m_dialogs.AnyEntered();
}

void TolmarFrame::OnPauseEnded(wxThreadEvent& /*event*/) {
  // A command or dialog still up meets a card change itself; otherwise the
  // next pass asks again once it is over.
  if (MayLookAgain()) {
    LookAtSlotsAgain();
    // The look's own pause is not one to look after.
    wxMutexLocker lock(m_mtxFrame);
    if (m_pThrPolling) m_pThrPolling->LookedAgain();
  }
  AcknowledgePollEvent();
}

void TolmarFrame::LookAtSlotsAgain() {
  const bool readSelected = m_bDialogWhilePaused;
  m_bDialogWhilePaused = false;
  const int selected = GetCurrentSlotTreeIndex();
  const size_t count = std::min(m_pSlotList.size(), static_cast<size_t>(kMaxSlotRecords));
  std::vector<tolmar::slots::SecondLook> looks(count, tolmar::slots::SecondLook::Unchanged);
  {
    PollingPause pause(*this);
    for (size_t i = 0; i < count; ++i)
      looks[i] = tolmar::slots::LookAgain(*m_pCryptoki, m_pTreeItem[i], readSelected && static_cast<int>(i) == selected);
  }
  bool logInOver = false;
  bool selectedChanged = false;
  wxString status;
  for (size_t i = 0; i < count; ++i) {
    if (looks[i] == tolmar::slots::SecondLook::Unchanged) continue;
    logInOver = logInOver || looks[i] == tolmar::slots::SecondLook::LogInOver;
    const wxString shown = ShowRecordAgain(static_cast<int>(i));
    if (static_cast<int>(i) != selected) continue;
    selectedChanged = true;
    status = shown;
  }
  if (selectedChanged) EnableAllControls(true, m_pTreeItem[selected]);
  // The log-in ended without the user: the automatic log-out's text.
  if (logInOver) status = tolmar::commands::AutomaticLogOutText();
  if (!status.empty()) SetStatus(status);
}
