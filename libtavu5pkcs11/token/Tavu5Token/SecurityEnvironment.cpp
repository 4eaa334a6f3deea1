// The card's security environment, set through the facade: the key an
// encryption, decryption or signature command will use.
#include "Tavu5.h"
#include "Tavu5Token.h"

int Tavu5TokenClass::SetSecurityEnvironment(const unsigned char* crt, unsigned short* sw) {
  if (!Card || !crt) return 0;
  // P1 01: set for computation and decipherment alike; P2 is the tag.
  const unsigned char header[5] = {0x00, 0x22, 0x01, crt[0], crt[1]};
  return Card->MSEset(header, crt + 2, crt[1], sw);
}

void Tavu5TokenClass::ClearSecurityEnvironment() {
  if (Card) Card->SelectFileError();
}
