#include "CardEvents.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "Reader.h"

namespace {

struct CardEventCounts {
  // By reader name, so that a reader keeps its count when the listing moves
  // it to another index.
  std::map<std::string, uint32_t, std::less<>> seen;
  // Readers whose count moved, not told yet.
  std::deque<std::string> pending;
};

CardEventCounts& Counts() {
  static CardEventCounts counts;
  return counts;
}

bool LookAtReaders() {
  ReaderClass& reader = *pReaderClass;
  if (reader.NumReaders == 0) return true;
  // IsCardPresent asks about every listed reader in one call and keeps
  // each one's state.
  reader.IsCardPresent(0);
  if (reader.LastResult != SCARD_S_SUCCESS) return false;
  CardEventCounts& counts = Counts();
  for (uint32_t i = 0; i < reader.NumReaders; ++i) {
    const SCARD_READERSTATE& state = reader.ReaderStates[i];
    if (state.szReader == nullptr || (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0)
      continue;
    const auto count = static_cast<uint32_t>(state.dwEventState >> 16);
    const auto [seen, first] = counts.seen.try_emplace(state.szReader, count);
    if (first || seen->second == count) continue;
    seen->second = count;
    if (std::find(counts.pending.begin(), counts.pending.end(), seen->first) == counts.pending.end())
      counts.pending.push_back(seen->first);
  }
  return true;
}

}  // namespace

void ForgetCardEvents() {
  Counts().seen.clear();
  Counts().pending.clear();
}

std::optional<CK_SLOT_ID> NextCardEvent(bool& failed) {
  failed = false;
  CardEventCounts& counts = Counts();
  if (counts.pending.empty() && !LookAtReaders()) {
    failed = true;
    return std::nullopt;
  }
  while (!counts.pending.empty()) {
    const std::string name = counts.pending.front();
    counts.pending.pop_front();
    // A reader gone from the listing since has no slot.
    for (uint32_t i = 0; i < pReaderClass->NumReaders; ++i)
      if (pReaderClass->ReaderStates[i].szReader != nullptr && name == pReaderClass->ReaderStates[i].szReader)
        return CK_SLOT_ID{i};
  }
  return std::nullopt;
}
