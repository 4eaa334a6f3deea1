/*
 * Keeps the list of registered targets and builds the card session. The reader layer is connected
 * to the fake reader's first slot, and the card object is then chosen by the version that the 32
 * KB object reads.
 */
#include "Harness.h"

#include "Debug.h"

namespace fuzz {

std::vector<Target>& Targets() {
  // A function-local static, so registrations made during other files' static initialisation find
  // the list already built.
  static std::vector<Target> targets;
  return targets;
}

CardSession::CardSession(FakeReader& pcsc) : reader_(&dc, ReaderClass::Variant::Token, pcsc) {
  reader_.ListReaders();
  reader_.Connect(0, false, true);
  token_.PinCache = &cache_;
  token_.SlotIndex = 0;
  token_.NumberOfSlots = reader_.NumReaders;
  // The card version probe picks the card object, as the token facade does.
  card32_.Bind(&reader_, reader_.SlotHandle(0), &dc, &token_, TavuBaseClass::kVersionUnknown);
  const uint16_t version = card32_.GetVersion();
  token_.CardVersion = version;
  if (version == TavuBaseClass::kVersion64K) card_ = &card64_;
  card_->Bind(&reader_, reader_.SlotHandle(0), &dc, &token_, version);
}

void CardSession::LogIn() {
  static const unsigned char kDF[2] = {0x41, 0x00};
  card_->SelectFile(kDF);
  card_->VerifyPIN(CPinCache::kUserPinReference, reinterpret_cast<const unsigned char*>(kUserPin),
                   sizeof(kUserPin) - 1);
}

}  // namespace fuzz
