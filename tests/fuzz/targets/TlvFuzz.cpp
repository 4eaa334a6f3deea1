// The TLV helpers over any bytes: the templates of the PKCS#15 records and of
// the FCI, a walk over the TLVs one after the other, and the filled values
// built again. Every value found must lie inside the parsed bytes, and a build
// must write exactly the length it says it needs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Harness.h"
#include "RecordTlv.h"

namespace {

using TokenRecords::Leaf;
using TokenRecords::Node;
using TokenRecords::Tlv;

struct Area {
  const uint8_t* data;
  size_t size;
  bool Holds(const Tlv& t) const {
    return t.occurrence == 0 ||
           (t.value >= data && t.value <= data + size && t.length <= static_cast<uint64_t>(data + size - t.value));
  }
};

void CheckFilled(const Area& area, const Tlv* entries, int count) {
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(area.Holds(entries[i]));
    if (entries[i].children && entries[i].occurrence) CheckFilled(area, entries[i].children, entries[i].childCount);
  }
}

// The filled leaves, each built on its own, then all under one outer tag.
void Rebuild(Tlv* entries, int count) {
  std::vector<Tlv> leaves;
  for (int i = 0; i < count; ++i)
    if (entries[i].occurrence && !entries[i].children) leaves.push_back(Leaf(entries[i].tag, entries[i].length, entries[i].value));
  if (leaves.empty()) return;
  uint64_t needed = 0;
  GlobalClass::BuildTLV(leaves.data(), static_cast<int>(leaves.size()), 0x30, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<unsigned char> out(needed);
  uint64_t again = 0;
  FUZZ_CHECK(GlobalClass::BuildTLV(leaves.data(), static_cast<int>(leaves.size()), 0x30, out.data(), out.size(),
                                   &again) == needed);
  FUZZ_CHECK(again == needed);
  // One byte short is refused.
  FUZZ_CHECK(GlobalClass::BuildTLV(leaves.data(), static_cast<int>(leaves.size()), 0x30, out.data(), needed - 1,
                                   &again) == 0);
}

void Walk(const Area& area) {
  uint64_t pos = 0;
  while (pos < area.size) {
    uint16_t tag = 0;
    uint64_t length = 0;
    const unsigned char* value = GlobalClass::GetTLV(area.data + pos, area.size - pos, &tag, &length);
    if (!value) break;
    FUZZ_CHECK(value > area.data + pos && value <= area.data + area.size);
    FUZZ_CHECK(length <= static_cast<uint64_t>(area.data + area.size - value));
    pos = static_cast<uint64_t>(value - area.data) + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Area area{data, size};
  Walk(area);

  // A directory record: the deepest template of the records.
  Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
  Tlv auth[] = {Leaf(0x03), Leaf(0x03)};
  Tlv limit[] = {Leaf(0x02)};
  Tlv attributes[] = {Leaf(0x03), Leaf(0x0A), Leaf(0x02), Leaf(0x02), Leaf(0x02), Node(0xA0, limit), Leaf(0x04),
                      Leaf(0x18)};
  Tlv pinSeq[] = {Node(0x30, attributes)};
  Tlv inner[] = {Node(0x30, common), Node(0x30, auth), Node(0xA1, pinSeq)};
  Tlv outer[] = {Node(0x30, inner), Leaf(0x30)};
  GlobalClass::FillTLVs(data, size, outer, 2);
  CheckFilled(area, outer, 2);
  Rebuild(attributes, 8);
  Rebuild(common, 2);

  // An FCI, with a two-byte tag beside the one-byte ones.
  Tlv fci[] = {Leaf(0x84), Leaf(0x82), Leaf(0x8C), Leaf(0x83), Leaf(0x88),
               Leaf(0x8A), Leaf(0x8D), Leaf(0xAB), Leaf(0x80), Leaf(0x5F20)};
  Tlv fciOuter[] = {Node(0x6F, fci)};
  GlobalClass::FillTLVs(data, size, fciOuter, 1);
  CheckFilled(area, fciOuter, 1);
  Rebuild(fci, 10);
  return 0;
}
