/*
 * Splits raw T=0 command bytes into a Command, and turns a Response back into its data followed by
 * SW1 SW2.
 */
#include "CardCommand.h"

namespace vcard {

std::optional<Command> parseCommand(const Bytes& apdu) {
  if (apdu.size() < 4) return std::nullopt;
  Command c;
  c.cla = apdu[0];
  c.ins = apdu[1];
  c.p1 = apdu[2];
  c.p2 = apdu[3];
  if (apdu.size() == 4) return c;
  c.p3 = apdu[4];
  if (apdu.size() == 5) return c;
  // Example: 00 A4 00 00 02 3F 00 has 7 bytes, which is 5 plus P3 of 2. A P3 of 00 followed by
  // data never matches.
  if (apdu.size() != 5u + *c.p3) return std::nullopt;
  c.data.assign(apdu.begin() + 5, apdu.end());
  return c;
}

Bytes Response::bytes() const {
  Bytes out = data;
  out.push_back(static_cast<uint8_t>(sw >> 8));
  out.push_back(static_cast<uint8_t>(sw & 0xFF));
  return out;
}

}  // namespace vcard
