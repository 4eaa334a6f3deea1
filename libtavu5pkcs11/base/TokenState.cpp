#include "TokenState.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <new>

namespace {

// Built right after the object store and before the module's other statics,
// so destroyed after them: sessions and lists still alive when a process ends
// without C_Finalize find their slot's state when they go.
std::array<TokenSlotState, kMaxSlots> gTokenSlots __attribute__((init_priority(201)));

}  // namespace

TokenSlotState& TokenSlot(CK_SLOT_ID slot) { return gTokenSlots[slot]; }

namespace {
unsigned long gKeptPinRefusals = 0;
}  // namespace

unsigned long KeptPinRefusals() { return gKeptPinRefusals; }
void NoteKeptPinRefused() { ++gKeptPinRefusals; }

void ForgetTokenSlots() {
  // Built anew rather than field by field, so that no field is missed.
  for (TokenSlotState& record : gTokenSlots) {
    record.~TokenSlotState();
    new (&record) TokenSlotState();
  }
}

CPinCache::CPinCache() {
  Length.Bind(this, &CPinCache::GetLength, &CPinCache::SetLength);
  Value.Bind(this, &CPinCache::GetValue, &CPinCache::SetValue);
  CreateRandomSeed();
}

CPinCache::CPinCache(unsigned int length, const unsigned char* pin) : CPinCache() {
  if (pin) {
    Assign(length, pin);
  } else if (length <= kPadSize) {
    buffer_.assign(length, 0);
  }
}

CPinCache::~CPinCache() {
  WipeBuffer();
  OPENSSL_cleanse(pad_.data(), pad_.size());
}

void CPinCache::CreateRandomSeed() {
  // Each cache gets its own pad from the CSPRNG; should it ever fail, the pad
  // stays as it was (a PIN is then still never held in the clear for long).
  RAND_bytes(pad_.data(), static_cast<int>(pad_.size()));
}

void CPinCache::WipeBuffer() {
  if (!buffer_.empty()) OPENSSL_cleanse(buffer_.data(), buffer_.size());
  buffer_.clear();
  unmasked_ = false;
}

void CPinCache::Mask() {
  for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] ^= pad_[i];
}

void CPinCache::Assign(unsigned int length, const unsigned char* pin, unsigned char reference) {
  WipeBuffer();
  reference_ = kNoReference;
  if (length > kPadSize) return;
  buffer_.assign(length, 0);
  if (pin) {
    std::copy(pin, pin + length, buffer_.begin());
    Mask();
    reference_ = reference;
  }
}

unsigned int CPinCache::GetLength() { return static_cast<unsigned int>(buffer_.size()); }

void CPinCache::SetLength(unsigned int length) {
  WipeBuffer();
  if (length <= kPadSize) buffer_.assign(length, 0);
}

unsigned char* CPinCache::GetValue() {
  if (!unmasked_) {
    Mask();
    unmasked_ = true;
  }
  return buffer_.data();
}

void CPinCache::SetValue(unsigned char* bytes) {
  if (bytes) std::copy(bytes, bytes + buffer_.size(), buffer_.begin());
}

void CPinCache::Lock() {
  if (unmasked_) {
    Mask();
    unmasked_ = false;
  }
}

void CPinCache::Encrypt(unsigned char* bytes, unsigned int length) const {
  for (unsigned int i = 0; bytes && i < length && i < kPadSize; ++i) bytes[i] ^= pad_[i];
}

void CPinCache::Decrypt(unsigned char* bytes, unsigned int length) const { Encrypt(bytes, length); }

void CPinCache::Clear() {
  WipeBuffer();
  reference_ = kNoReference;
}
