// Access conditions: compact security attributes of activated files, the
// security environments they name, and where PINs live.
#include "CardTlv.h"
#include "VirtualCard.h"

namespace vcard {

bool VirtualCard::allowed(const CardFile& file, int mode) const {
  // Files in creation (or initialisation) state are unrestricted.
  if (!file.isActivated()) return true;
  const Bytes& sac = file.fcp.sac;
  if (sac.empty()) return true;
  const uint8_t am = sac[0];
  const uint8_t bit = static_cast<uint8_t>(1u << (mode - 1));
  if ((am & 0x80) || !(am & bit)) return false;  // no condition given for this mode
  // Condition bytes follow in the order b7 .. b1 of the access mode byte.
  size_t index = 1;
  for (uint8_t b = 0x40; b > bit; b >>= 1)
    if (am & b) ++index;
  if (index >= sac.size()) return false;
  const uint8_t sc = sac[index];
  if (sc == 0x00) return true;
  if (sc == 0xFF) return false;
  // Secure messaging: a plain command never satisfies it; a wrapped one
  // still needs the security environment named beside it.
  if ((sc & 0x40) && !secureMessaging_) return false;
  const uint8_t se = sc & 0x0F;
  if (se == 0) return (sc & 0x40) != 0;
  const CardFile& df = file.isDf() ? file : *file.parent;
  return seSatisfied(df, se);
}

bool VirtualCard::seSatisfied(const CardFile& df, uint8_t seNumber) const {
  if (!df.fcp.sefid) return false;
  const CardFile* seFile = df.child(*df.fcp.sefid);
  if (seFile == nullptr || seFile->kind() != FileKind::Record) return false;
  bool found = false;
  for (const Bytes& record : seFile->records) {
    auto items = parseTlvs(record, true);
    if (!items) continue;
    // Tag 80 names the environment the templates after it belong to.
    int current = -1;
    for (const Tlv& item : *items) {
      if (item.tag == 0x80) {
        current = item.value.size() == 1 ? item.value[0] : -1;
        continue;
      }
      if (current != seNumber) continue;
      found = true;
      if (item.tag != 0xA4) continue;  // B4/B8 name secure-messaging keys
      // An authentication template is met when one of its PINs is verified.
      auto refs = parseTlvs(item.value);
      bool met = false;
      if (refs) {
        for (const Tlv& ref : *refs) {
          if (ref.tag != 0x83 || ref.value.size() != 1) continue;
          auto key = pinKey(ref.value[0], df);
          if (key && isVerified(*key)) met = true;
        }
      }
      if (!met) return false;
    }
  }
  return found;
}

std::optional<VirtualCard::PinKey> VirtualCard::pinKey(uint8_t reference, const CardFile& df) const {
  const uint8_t number = reference & 0x7F;
  if (number == 0 || !state_.mf) return std::nullopt;
  if (!(reference & 0x80)) return PinKey{state_.mf.get(), number};
  // A DF-specific reference needs a DF below the MF.
  if (df.kind() != FileKind::Df) return std::nullopt;
  return PinKey{&df, number};
}

Bytes* VirtualCard::pinRecord(const PinKey& key) const {
  // PIN file of the MF: 0001; of DF hh ll: hh 01.
  const uint16_t fid = key.df->kind() == FileKind::Mf ? 0x0001 : static_cast<uint16_t>((key.df->fid() & 0xFF00) | 0x01);
  CardFile* file = key.df->child(fid);
  if (file == nullptr || file->kind() != FileKind::Record) return nullptr;
  for (Bytes& record : file->records)
    if (record.size() >= 3 && record[0] == (0x80 | key.number)) return &record;
  return nullptr;
}

void VirtualCard::forgetVerifiedBelow(const CardFile* file) {
  for (auto it = verified_.begin(); it != verified_.end();) {
    if (file->contains(it->df))
      it = verified_.erase(it);
    else
      ++it;
  }
}

}  // namespace vcard
