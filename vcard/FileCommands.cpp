// SELECT, GET RESPONSE, CREATE FILE, ACTIVATE FILE, DELETE FILE.
#include "CardTlv.h"
#include "VirtualCard.h"

namespace vcard {

// The MF, a child of the current DF, the current DF itself, its parent, or a
// child of its parent: the usual reach of a select by file identifier.
CardFile* VirtualCard::lookup(uint16_t fid) const {
  if (!state_.mf || currentDf_ == nullptr) return nullptr;
  if (fid == state_.mf->fid()) return state_.mf.get();
  if (CardFile* f = currentDf_->child(fid)) return f;
  if (currentDf_->fid() == fid) return currentDf_;
  if (CardFile* parent = currentDf_->parent) {
    if (parent->fid() == fid) return parent;
    if (CardFile* f = parent->child(fid)) return f;
  }
  return nullptr;
}

namespace {

// 61 xx: xx bytes wait for GET RESPONSE; 00 when 256 or more do.
uint16_t announced(size_t pending) {
  return static_cast<uint16_t>(sw::kBytesAvailable | (pending >= 256 ? 0 : pending));
}

}  // namespace

Response VirtualCard::withPending(Bytes data) {
  pending_ = std::move(data);
  return Response(announced(pending_.size()));
}

Response VirtualCard::select(const Command& c) {
  if (c.p1p2() != 0x0000) return sw::kWrongP1P2;
  if (c.data.size() != 2) return sw::kWrongLength;  // also the 8-byte dummy select
  if (!state_.mf) return sw::kNoCurrentEf;
  CardFile* file = lookup(be16(c.data.data()));
  if (file == nullptr) return sw::kFileNotFound;
  if (file->isDf()) {
    currentDf_ = file;
    currentEf_ = nullptr;
  } else {
    currentDf_ = file->parent;
    currentEf_ = file;
  }
  return withPending(file->fci());
}

Response VirtualCard::getResponse(const Command& c) {
  if (c.p1p2() != 0x0000) {
    pending_.clear();
    return sw::kWrongP1P2;
  }
  if (pending_.empty()) return sw::kConditionsNotSatisfied;
  size_t wanted = c.p3 ? c.le() : 256;
  size_t n = std::min(wanted, pending_.size());
  Bytes out(pending_.begin(), pending_.begin() + static_cast<long>(n));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
  if (pending_.empty()) return Response(std::move(out), sw::kOk);
  // What Le left over stays for the next GET RESPONSE.
  return Response(std::move(out), announced(pending_.size()));
}

Response VirtualCard::createFile(const Command& c) {
  if (c.p1p2() != 0x0000) return sw::kWrongP1P2;
  if (c.data.empty()) return sw::kWrongLength;
  auto fcp = parseFcp(c.data);
  if (!fcp) return sw::kWrongData;
  auto file = std::make_unique<CardFile>(*fcp);
  // Every FCI length stays in the one-byte short form.
  if (file->fci()[1] >= 0x80) return sw::kWrongData;
  const size_t need = file->memoryUse();

  if (fcp->kind() == FileKind::Mf) {
    if (state_.mf) return sw::kFileExists;
    if (fcp->fid != 0x3F00) return sw::kWrongData;
    if (need > state_.memoryCapacity()) return sw::kNotEnoughMemory;
    state_.mf = std::move(file);
    currentDf_ = state_.mf.get();
    currentEf_ = nullptr;
    changed_ = true;
    return sw::kOk;
  }
  if (!state_.mf) return sw::kNoCurrentEf;
  if (fcp->fid == 0x3F00) return sw::kFileExists;
  if (fcp->fid == 0xFFFF) return sw::kWrongData;
  CardFile& parent = *currentDf_;
  if (!allowed(parent, fcp->isDf() ? access::kCreateDf : access::kCreateEf)) return sw::kSecurityNotSatisfied;
  if (parent.fid() == fcp->fid || parent.child(fcp->fid) != nullptr) return sw::kFileExists;
  if (state_.memoryUsed() + need > state_.memoryCapacity()) return sw::kNotEnoughMemory;

  CardFile& created = parent.addChild(std::move(file));
  if (created.isDf()) {
    currentDf_ = &created;
    currentEf_ = nullptr;
  } else {
    currentEf_ = &created;
  }
  changed_ = true;
  return sw::kOk;
}

Response VirtualCard::activateFile(const Command& c) {
  if (c.p1p2() != 0x0000) return sw::kWrongP1P2;
  if (c.data.size() != 2) return sw::kWrongLength;
  if (!state_.mf) return sw::kNoCurrentEf;
  CardFile* file = lookup(be16(c.data.data()));
  if (file == nullptr) return sw::kFileNotFound;
  if (file->isActivated()) return sw::kOk;
  // Only files not yet activated get here, and those are unrestricted.
  file->fcp.lcsi = kLcsiActivated;
  changed_ = true;
  return sw::kOk;
}

Response VirtualCard::deleteFile(const Command& c) {
  if (c.p1p2() != 0x0000) return sw::kWrongP1P2;
  if (c.data.size() != 2) return sw::kWrongLength;
  if (!state_.mf) return sw::kNoCurrentEf;
  CardFile* file = lookup(be16(c.data.data()));
  if (file == nullptr) return sw::kFileNotFound;
  if (!allowed(*file, access::kDeleteSelf)) return sw::kSecurityNotSatisfied;

  forgetVerifiedBelow(file);
  if (file == state_.mf.get()) {
    state_.mf.reset();
    currentDf_ = nullptr;
    currentEf_ = nullptr;
  } else {
    CardFile* parent = file->parent;
    if (file->contains(currentDf_)) {
      currentDf_ = parent;
      currentEf_ = nullptr;
    }
    if (currentEf_ != nullptr && file->contains(currentEf_)) currentEf_ = nullptr;
    parent->removeChild(file);
  }
  changed_ = true;
  return sw::kOk;
}

}  // namespace vcard
