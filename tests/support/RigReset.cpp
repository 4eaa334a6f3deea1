// tavu5-rig-reset SLOT: resets the card in a rig slot as another application
// would (used by rig/vcard-reset). Exit status 0 when the card was reset.
#include <cstdio>
#include <string>

#include "VirtualCard.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "usage: tavu5-rig-reset SLOT\n");
    return 2;
  }
  return rig::ResetCard(std::stoi(argv[1])) ? 0 : 1;
}
