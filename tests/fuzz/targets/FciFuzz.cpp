// SELECT answers: the FCI of the files a token keeps, parsed by the card
// object of the size the card's version answer names.
#include "Harness.h"

namespace {

void Check(const Tavu5Class::FileInfoType& info) {
  FUZZ_CHECK(info.SACLength <= sizeof(info.SAC));
  FUZZ_CHECK(info.SAELength <= sizeof(info.SAE));
  FUZZ_CHECK(info.DFNameLength <= sizeof(info.DFName));
}

void SelectAnswers(fuzz::FakeReader& reader) {
  fuzz::CardSession session(reader);
  static const unsigned char kFiles[][2] = {{0x3F, 0x00}, {0x41, 0x00}, {0x50, 0x32}, {0x51, 0x53},
                                            {0x41, 0x10}, {0x41, 0x31}, {0x41, 0x29}, {0x00, 0x02}};
  for (const auto& fid : kFiles) {
    Tavu5Class::FileInfoType info;
    if (session.Card().SelectFile(fid, &info)) Check(info);
  }
}

}  // namespace

TAVU5_FUZZ_SCENARIO("fci", SelectAnswers);
