// Clearing the card and the switches that govern it. One "clear enabled"
// switch per card; a clear wipes the file tree and keeps class, serial and
// switches.
#include "VirtualCard.h"

namespace vcard {

namespace {
constexpr uint16_t kSwitch32KClear = 0x3088;   // 32 KB: 00 enable, FF disable
constexpr uint16_t kSwitch64KMode = 0xC191;    // 64 KB: clear mode
constexpr uint16_t kSwitch64KClear = 0xC192;   // 64 KB: 00 enable, FF disable for good
}  // namespace

void VirtualCard::wipe() {
  state_.mf.reset();
  // The 0x9560 chip cleared in clear mode 00 comes back as a 64 KB card.
  if (state_.cardClass == kClass64KChipIn32KMode && state_.clearMode == 0x00) state_.cardClass = kClass64K;
  clearSession();
  changed_ = true;
}

Response VirtualCard::clear32(const Command& c) {
  if (c.p1p2() != 0xFF00 || !c.data.empty()) return sw::kWrongP1P2;
  if (!state_.clearEnabled) return sw::kSecurityNotSatisfied;
  wipe();
  return sw::kOk;
}

Response VirtualCard::clear64(const Command& c) {
  if (!state_.speaks64K()) return sw::kInsNotSupported;
  // Once clearing is disabled the 64 KB chip no longer knows the command.
  if (!state_.clearEnabled) return sw::kInsNotSupported;
  if ((c.p1p2() != 0x0000 && c.p1p2() != 0x00FF) || !c.data.empty()) return sw::kWrongP1P2;
  wipe();
  return sw::kOk;
}

std::optional<Response> VirtualCard::switchWrite(const Command& c) {
  const uint16_t address = c.p1p2();
  const bool is32 = address == kSwitch32KClear && state_.speaks32K();
  const bool is64 = (address == kSwitch64KMode || address == kSwitch64KClear) && state_.speaks64K();
  if (!is32 && !is64) return std::nullopt;
  if (c.data.size() != 1) return Response(sw::kWrongLength);
  const uint8_t value = c.data[0];
  if (address == kSwitch64KMode) {
    if (value != state_.clearMode) {
      state_.clearMode = value;
      changed_ = true;
    }
    // Written on a card just cleared, mode 00 also turns the 0x9560 chip into a 64 KB card.
    if (value == 0x00 && !state_.mf && state_.cardClass == kClass64KChipIn32KMode) {
      state_.cardClass = kClass64K;
      changed_ = true;
    }
    return Response(sw::kOk);
  }
  if (value == 0xFF) {
    if (state_.clearEnabled) {
      state_.clearEnabled = false;
      changed_ = true;
    }
    return Response(sw::kOk);
  }
  if (value != 0x00) return Response(sw::kWrongData);
  // Clearing cannot be enabled again once disabled.
  return Response(state_.clearEnabled ? sw::kOk : sw::kSecurityNotSatisfied);
}

}  // namespace vcard
