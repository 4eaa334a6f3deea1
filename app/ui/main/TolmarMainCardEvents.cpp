// The window's look at the slots whose card went or came between two
// polling passes. A card taken out and another (or the same) put in before
// the next pass leaves the counts of slots and tokens as they were; PC/SC
// counts every insertion and removal all the same, and the polling module
// passes that on as slot events, without a card command while nothing
// changes. The window then reads each such slot again and asks whether the
// session it kept there went with its card. Another token in the reader, or
// the session gone, ends the open dialogs first, as a change of the counts
// does: they name the card that went, and their commands report how they
// ended. Then the records are taken anew and shown. The same card put back
// with nothing gone changes nothing: no dialog closes, nothing is lost.
#include <algorithm>
#include <vector>

#include "MainWindowPolling.h"
#include "TokenCommands.h"
#include "TolmarMain.h"

// A dialog that has ended but whose command has not gone on yet would find
// its record changed under it: the look waits for the next pass.
bool TolmarFrame::MayLookAtCards() {
  return MayRebuild() && !m_bRebuilding && !m_bClosingDialogs && !m_dialogs.AnyEnding();
}

int TolmarFrame::RecordOfSlot(CK_SLOT_ID slot) const {
  const size_t count = std::min(m_pSlotList.size(), static_cast<size_t>(kMaxSlotRecords));
  for (size_t i = 0; i < count; ++i)
    if (m_pTreeItem[i].ulSlotID == slot && m_pTreeItem[i].intSlotState != kSlotStateReset) return static_cast<int>(i);
  return -1;
}

void TolmarFrame::OnCardEvents(wxThreadEvent& /*event*/) {
  // Otherwise the thread keeps the slots and the next pass asks again.
  if (MayLookAtCards()) {
    MainPollingThread* thread = PollingThread();
    if (thread != nullptr) LookAtCards(thread->TakeCardEvents());
  }
  AcknowledgePollEvent();
}

void TolmarFrame::LookAtCards(const std::vector<CK_SLOT_ID>& slots) {
  struct Changed {
    int index;
    tolmar::slots::CardLook look;
  };
  std::vector<Changed> changed;
  {
    PollingPause pause(*this);
    for (const CK_SLOT_ID slot : slots) {
      const int index = RecordOfSlot(slot);
      if (index < 0) continue;
      tolmar::slots::CardLook look = tolmar::slots::LookAtCard(*m_pCryptoki, m_pTreeItem[index]);
      if (look.changed) changed.push_back({index, std::move(look)});
    }
  }
  if (changed.empty()) return;
  const unsigned long generation = m_nRebuildGeneration;
  const wxString statusBefore = m_staMain->GetStatusText(1);
  CloseAllChildrenDialogs([this, changed, slots, generation, statusBefore] {
    // A rebuild has read every slot since.
    if (m_nRebuildGeneration != generation) return;
    if (!MayRebuild()) {
      MainPollingThread* thread = PollingThread();
      if (thread != nullptr) thread->ReturnCardEvents(slots);
      return;
    }
    const int selected = GetCurrentSlotTreeIndex();
    bool logInOver = false;
    {
      PollingPause pause(*this);
      for (const Changed& c : changed)
        logInOver = tolmar::slots::TakeCardLook(*m_pCryptoki, m_pTreeItem[c.index], c.look) || logInOver;
    }
    // The records describe other cards now: a command that began before
    // holds none of them.
    ++m_nRebuildGeneration;
    bool selectedChanged = false;
    wxString status;
    for (const Changed& c : changed) {
      const wxString shown = ShowRecordAgain(c.index);
      if (c.index != selected) continue;
      selectedChanged = true;
      status = shown;
    }
    if (selectedChanged) EnableAllControls(true, m_pTreeItem[selected]);
    // A log-in ended without the user: the automatic log-out's text.
    // Otherwise a command whose dialog closed has told how it ended, and
    // its text stays.
    if (logInOver)
      SetStatus(tolmar::commands::AutomaticLogOutText());
    else if (!status.empty() && m_staMain->GetStatusText(1) == statusBefore)
      SetStatus(status);
  });
}
