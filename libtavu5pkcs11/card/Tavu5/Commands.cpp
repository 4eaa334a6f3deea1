// File, record and key-file transfer commands of the Tavu5 card.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "CardLog.h"
#include "Reader.h"
#include "Tavu5.h"
#include "TokenState.h"

using tavu5::Announced;
using tavu5::Is61;

namespace {

// GetChallenge asks at most this many times before it gives up.
constexpr int kChallengeAttempts = 8;

// Builds the header CLA INS P1 P2 and one length byte taken from the low byte of lc.
void Header(unsigned char* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, unsigned long lc) {
  h[0] = cla;
  h[1] = ins;
  h[2] = p1;
  h[3] = p2;
  h[4] = static_cast<unsigned char>(lc & 0xFF);  // 256 goes as 00
}

}  // namespace

// ---- base behaviour of the size-specific operations ----

int Tavu5Class::GenerateKeyPair(unsigned long, const unsigned char*, const unsigned char*, unsigned short,
                                const unsigned char*) {
  // The base class sends nothing for key generation and the other size-specific operations below,
  // and each answers 0.
  return 0;
}
int Tavu5Class::RunPatch(int, bool) { return 0; }
int Tavu5Class::ClearCard(bool, bool) { return 0; }
int Tavu5Class::CheckClearCard() { return 0; }
int Tavu5Class::Test(int value) {
  Log().LOG("TAVU5CLASS TEST", static_cast<unsigned long>(value));
  return 0;
}
int Tavu5Class::ReadPukRecord(const unsigned char*, KeyDataType*, bool) { return 0; }
int Tavu5Class::WritePukRecord(const unsigned char*, KeyDataType*, uint8_t, bool) { return 0; }
int Tavu5Class::WritePinRecord(uint8_t, uint8_t, uint8_t, const unsigned char*, uint8_t, uint8_t,
                               const unsigned char*, uint8_t) {
  return 0;
}
int Tavu5Class::WriteKeyRecord(uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, const unsigned char*, uint8_t, uint8_t,
                               bool) {
  return 0;
}
int Tavu5Class::TokenSign(const unsigned char*, unsigned long, unsigned char*, unsigned long*, bool, bool,
                          const unsigned char*, const unsigned char*) {
  return 0;
}

// ---- plain commands ----

int Tavu5Class::RunSimple(const char* name, const unsigned char* header, const unsigned char* data,
                          unsigned long length) {
  // Sends one command and counts only 9000 as success; a transmit failure returns 0 without
  // logging a status word.
  CardOpLog op(Log(), name);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  if (Send(header, data, length, receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }
  return 1;
}

// Takes a whole command of at least a 5-byte header; every byte after the header goes as its data,
// whatever the Lc byte says.
int Tavu5Class::RunAPDU(const unsigned char* apdu, unsigned long length) {
  if (!apdu || length < 5) return 0;
  return RunSimple("Tavu5Class::RunAPDU", apdu, length > 5 ? apdu + 5 : nullptr, length - 5);
}

// Both send a 2-byte file identifier as the data of an ISO command with Lc 2; a null identifier
// sends nothing and returns 0.
int Tavu5Class::ActivateFile(const unsigned char* fid) {
  const unsigned char header[5] = {0x00, 0x44, 0x00, 0x00, 0x02};
  return fid ? RunSimple("Tavu5Class::ActivateFile", header, fid, 2) : 0;
}

int Tavu5Class::DeleteFile(const unsigned char* fid) {
  const unsigned char header[5] = {0x00, 0xE4, 0x00, 0x00, 0x02};
  return fid ? RunSimple("Tavu5Class::DeleteFile", header, fid, 2) : 0;
}

// Reads the 6-byte card serial with a class-80 command; any other answer length is an error, and a
// null serial still checks the answer.
int Tavu5Class::GetSerialNumber(unsigned char* serial) {
  CardOpLog op(Log(), "Tavu5Class::GetSerialNumber");
  const unsigned char header[5] = {0x80, 0x14, 0x00, 0x00, 0x06};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long length = 0;
  unsigned short sw = 0;
  if (Send(header, nullptr, 0, receive, &length, &sw) != 0) return 0;
  if (sw != 0x9000) {
    op.Error(sw);
    return 0;
  }
  if (length != 6) {
    Log().LOG("Tavu5Class::GetSerialNumber() - Error, Receive Length = ", length);
    return 0;
  }
  if (serial) std::memcpy(serial, receive, 6);
  return 1;
}

// Fetches up to length (1 to 256) pending bytes. Success is 9000, 61xx when waiting is given (the
// further count goes there, 00 read as 256), or 6A88, which returns 1 with nothing copied. A
// longer answer is cut to length, and the receive buffer is wiped either way.
int Tavu5Class::GetResponse(unsigned long length, unsigned char* out, unsigned long* received,
                            unsigned long* waiting) {
  CardOpLog op(Log(), "Tavu5Class::GetResponse");
  if (received) *received = 0;
  if (waiting) *waiting = 0;
  if (length == 0 || length > 256) return 0;
  unsigned char header[5];
  Header(header, 0x00, 0xC0, 0x00, 0x00, length);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long got = 0;
  unsigned short sw = 0;
  const uint32_t rv = Send(header, nullptr, 0, receive, &got, &sw);
  int result = 0;
  if (rv == 0 && (sw == 0x9000 || (waiting && Is61(sw)))) {
    const unsigned long n = std::min(got, length);
    if (out && n) std::memcpy(out, receive, n);
    if (received) *received = n;
    if (waiting && Is61(sw)) *waiting = Announced(sw);
    result = 1;
  } else if (rv == 0 && sw == 0x6A88) {
    result = 1;  // nothing more to fetch
  } else if (rv == 0) {
    op.Error(sw);
  }
  OPENSSL_cleanse(receive, sizeof(receive));
  return result;
}

// Reads an 8-byte challenge; a longer answer is cut to 8 bytes, a shorter one is retried.
int Tavu5Class::GetChallenge(unsigned char* challenge) {
  CardOpLog op(Log(), "Tavu5Class::GetChallenge");
  const unsigned char header[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  // The card may refuse a challenge now and then; ask again, but not forever.
  for (int attempt = 0; attempt < kChallengeAttempts; ++attempt) {
    unsigned long length = 0;
    unsigned short sw = 0;
    const uint32_t rv = Send(header, nullptr, 0, receive, &length, &sw);
    if (rv == 0 && sw == 0x9000 && length >= 8) {
      if (challenge) std::memcpy(challenge, receive, 8);
      return 1;
    }
    // A transmit failure while the reader's last status word is 9000 stops the retries at once;
    // other failures are retried.
    if (rv != 0 && pReader && pReader->LastSW == 0x9000) return 0;
    op.Error(sw);
  }
  return 0;
}

// Reads in chunks of at most kChunk, each addressed by its offset split into P1 (high byte) and P2
// (low byte): offset 0x1234 goes as P1 12, P2 34. Every chunk must come back whole, and length 0
// returns 1 with no command sent.
int Tavu5Class::ReadBinary(uint16_t offset, unsigned long length, unsigned char* out) {
  CardOpLog op(Log(), "Tavu5Class::ReadBinary");
  if (length > 0 && !out) return 0;
  if (static_cast<unsigned long>(offset) + length > 0x10000) return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long done = 0;
  while (done < length) {
    const unsigned long chunk = std::min(kChunk, length - done);
    const unsigned long at = offset + done;
    unsigned char header[5];
    Header(header, 0x00, 0xB0, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), chunk);
    unsigned long got = 0;
    unsigned short sw = 0;
    if (Send(header, nullptr, 0, receive, &got, &sw) != 0) return 0;
    if (sw != 0x9000 || got != chunk) {
      op.Error(sw);
      return 0;
    }
    std::memcpy(out + done, receive, chunk);
    done += chunk;
  }
  return 1;
}

// Chunked and addressed as in ReadBinary, each chunk needing 9000; a failure midway leaves the
// earlier chunks written.
int Tavu5Class::WriteBinary(uint16_t offset, unsigned long length, const unsigned char* data) {
  CardOpLog op(Log(), "Tavu5Class::WriteBinary");
  if (length > 0 && !data) return 0;
  if (static_cast<unsigned long>(offset) + length > 0x10000) return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long done = 0;
  while (done < length) {
    const unsigned long chunk = std::min(kChunk, length - done);
    const unsigned long at = offset + done;
    unsigned char header[5];
    Header(header, 0x00, 0xD6, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), chunk);
    unsigned short sw = 0;
    if (Send(header, data + done, chunk, receive, nullptr, &sw) != 0) return 0;
    if (sw != 0x9000) {
      op.Error(sw);
      return 0;
    }
    done += chunk;
  }
  return 1;
}

int Tavu5Class::ReadRecord(uint8_t record, unsigned long length, unsigned char* out, uint8_t sfi) {
  CardOpLog op(Log(), "Tavu5Class::ReadRecord");
  if (length == 0 || length > 256 || !out) return 0;
  unsigned char header[5];
  // P2 holds the short file identifier in its top five bits and 100 in its low three, so P1 names
  // the record: sfi 2 gives P2 14, sfi 0 the current file.
  Header(header, 0x00, 0xB2, record, static_cast<uint8_t>((sfi << 3) | 0x04), length);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long got = 0;
  unsigned short sw = 0;
  if (Send(header, nullptr, 0, receive, &got, &sw) != 0) return 0;
  if (sw != 0x9000 || got == 0) {
    op.Error(sw);
    return 0;
  }
  // A longer answer is cut to length; a shorter one fills only the start of out.
  std::memcpy(out, receive, std::min(got, length));
  OPENSSL_cleanse(receive, sizeof(receive));
  return 1;
}

// Writes one whole record of 1 to 255 bytes in the clear; returns 1 on 9000, 2 on status 6C25 and
// 0 on any other.
int Tavu5Class::WriteRecord(uint8_t record, unsigned long length, const unsigned char* data) {
  CardOpLog op(Log(), "Tavu5Class::WriteRecord");
  if (length == 0 || length > 255 || !data) return 0;
  unsigned char header[5];
  Header(header, 0x00, 0xDC, record, 0x04, length);
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  if (Send(header, data, length, receive, nullptr, &sw) != 0) return 0;
  if (sw == 0x9000) return 1;
  op.Error(sw);
  return sw == 0x6C25 ? 2 : 0;
}

// Reads key data with class-80 INS CA commands addressed as in ReadBinary; the first failed chunk
// ends the loop, and the receive buffer is wiped on every path.
int Tavu5Class::GetKey(uint16_t offset, unsigned long length, unsigned char* out) {
  CardOpLog op(Log(), "Tavu5Class::GetKey");
  if (length > 0 && !out) return 0;
  if (static_cast<unsigned long>(offset) + length > 0x10000) return 0;
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned long done = 0;
  int result = 1;
  while (done < length) {
    const unsigned long chunk = std::min(kChunk, length - done);
    const unsigned long at = offset + done;
    unsigned char header[5];
    Header(header, 0x80, 0xCA, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), chunk);
    unsigned long got = 0;
    unsigned short sw = 0;
    if (Send(header, nullptr, 0, receive, &got, &sw) != 0 || sw != 0x9000 || got != chunk) {
      if (sw != 0x9000) op.Error(sw);
      result = 0;
      break;
    }
    std::memcpy(out + done, receive, chunk);
    done += chunk;
  }
  OPENSSL_cleanse(receive, sizeof(receive));
  return result;
}

// Writes key data in chunks of at most kChunk, with class byte 90 instead of 80 when chain is set.
// Each chunk needs a clean transmit and 9000, and a zero length sends nothing and returns 0.
int Tavu5Class::PutKey(uint16_t offset, unsigned long length, const unsigned char* data, bool chain) {
  Log().LOG("PutKey Enter:");
  if ((length > 0 && !data) || static_cast<unsigned long>(offset) + length > 0x10000) {
    Log().LOG("PutKey Exit: Error Ret ", 0UL);
    return 0;
  }
  DebugClass::SecretScope secret(Log());
  unsigned char receive[ReaderClass::kReceiveCapacity];
  const bool several = length > kChunk;
  unsigned long done = 0;
  int result = 0;
  while (done < length) {
    // Full chunks while more than one chunk remains: 256 goes as 128 + 128.
    const unsigned long chunk = (length - done > kChunk) ? kChunk : length - done;
    const unsigned long at = offset + done;
    unsigned char header[5];
    Header(header, chain ? 0x90 : 0x80, 0xDA, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), chunk);
    unsigned short sw = 0;
    const uint32_t rv = Send(header, data + done, chunk, receive, nullptr, &sw);
    Log().LOG("PutKey Transmit SW : ", static_cast<unsigned long>(sw));
    // For a key written in several chunks, masking starts after the first chunk's status is logged
    // and is switched off after the loop, also when a chunk fails.
    if (several && done == 0) Log().SetKeyMasking(true);
    done += chunk;
    result = (rv == 0 && sw == 0x9000) ? 1 : 0;
    if (!result) break;
  }
  if (several) Log().SetKeyMasking(false);
  Log().LOG(result ? "PutKey Exit: OK - Ret " : "PutKey Exit: Error Ret ", static_cast<unsigned long>(result));
  return result;
}
