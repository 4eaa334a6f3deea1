/*
 * Runs the token module's card code against an in-process virtual card instead of a PC/SC service.
 * InProcessPcsc answers the PC/SC calls itself: each T=0 command is logged as hex, may be failed
 * by `transmitResult` or answered by `intercept`, and otherwise goes to the card model.
 * PrivateHome points HOME and the XDG directories at a fresh temporary directory for the test's
 * lifetime. The fixture inserts a card and only then builds, lists and connects the reader, which
 * reads `pcsc.readers`, and it resets the slot state.
 */
#include "InProcessCard.h"

#include "CardConnection.h"
#include "Tavu5Token.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace tokentest {

// Gives uppercase bytes separated by single blanks, e.g. {0x00, 0xDC} gives "00 DC"; the 4-byte
// buffer holds a blank, two digits and the NUL.
std::string HexOf(const unsigned char* bytes, size_t length) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

std::string HexOf(const std::vector<unsigned char>& bytes) { return HexOf(bytes.data(), bytes.size()); }

// Reads blank-separated tokens as base 16, so "90 00" gives {0x90, 0x00}; a token stoul cannot
// parse throws.
std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  std::istringstream in(hex);
  for (std::string byte; in >> byte;) out.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string AsciiHex(const std::string& text) {
  return HexOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

vcard::Serial SerialOf(const std::string& hex) {
  auto serial = vcard::parseSerial(hex);
  if (!serial) throw std::invalid_argument("serial");
  return *serial;
}

// Builds a PC/SC multi-string in which each name ends with a NUL and the list with one more, so
// one 26-character name needs 28 bytes; a null `list` only reports that size.
LONG InProcessPcsc::ListReaders(SCARDCONTEXT, char* list, DWORD* length) {
  std::string multi;
  for (const auto& r : readers) multi += r + '\0';
  multi += '\0';
  if (list) {
    if (*length < multi.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(list, multi.data(), multi.size());
  }
  *length = static_cast<DWORD>(multi.size());
  return SCARD_S_SUCCESS;
}

// Handles count up from 0x3000, so the first connection gets 0x3001, and every connection reports
// T=0.
LONG InProcessPcsc::Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* handle, DWORD* protocol) {
  if (!card) return SCARD_E_NO_SMARTCARD;
  *handle = ++next_;
  *protocol = SCARD_PROTOCOL_T0;
  return SCARD_S_SUCCESS;
}

LONG InProcessPcsc::Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD initialization, DWORD* protocol) {
  // Counted before the card check, so attempts without a card show in `reconnects` too.
  ++reconnects;
  if (!card) return SCARD_E_NO_SMARTCARD;
  if (initialization != SCARD_LEAVE_CARD) card->reset();
  *protocol = SCARD_PROTOCOL_T0;
  return SCARD_S_SUCCESS;
}

LONG InProcessPcsc::Disconnect(SCARDHANDLE, DWORD disposition) {
  ++disconnects;
  if (card && disposition != SCARD_LEAVE_CARD) card->reset();
  return SCARD_S_SUCCESS;
}

LONG InProcessPcsc::TransmitT0(SCARDHANDLE, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) {
  // The command is logged before any failure check, so the trace holds commands that failed or
  // found no card.
  const std::string command = HexOf(send, sendLength);
  commands.push_back(command);
  if (!card) return SCARD_E_NO_SMARTCARD;
  // Checked before `intercept`, so a failing result wins and the card model never sees that
  // command.
  if (transmitResult) {
    if (const LONG failed = transmitResult(command); failed != SCARD_S_SUCCESS) return failed;
  }
  std::vector<unsigned char> answer;
  std::optional<std::string> instead = intercept ? intercept(command) : std::nullopt;
  if (instead) {
    answer = FromHex(*instead);
  } else {
    answer = card->transmit(vcard::Bytes(send, send + sendLength));
  }
  // An answer too long for the buffer fails without copying and leaves `*recvLength` unchanged.
  if (answer.size() > *recvLength) return SCARD_E_INSUFFICIENT_BUFFER;
  if (!answer.empty()) std::memcpy(recv, answer.data(), answer.size());
  *recvLength = static_cast<DWORD>(answer.size());
  return SCARD_S_SUCCESS;
}

PrivateHome::PrivateHome() {
  char pattern[] = "/tmp/tavu5-token-XXXXXX";
  // mkdtemp replaces the X's in `pattern` in place with the created directory's name.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const char* old = std::getenv(name);
    // An unset variable is saved as nullopt so the destructor can unset it instead of setting it
    // to an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
}

PrivateHome::~PrivateHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void InProcessFixture::StartWith(vcard::CardState state, const std::string& readerName) {
  pcsc.readers = {readerName};
  pcsc.Insert(std::move(state));
  reader = std::make_unique<ReaderClass>(&dc, ReaderClass::Variant::Token, pcsc);
  reader->ListReaders();
  ASSERT_TRUE(reader->Connect(0, false, true));
  token = CTokenInfo{};
  token.PinCache = &cache;
  token.SlotIndex = 0;
  token.NumberOfSlots = reader->NumReaders;
}

void InProcessFixture::StartToken(uint16_t cardClass, const std::string& serial) {
  StartBlank(cardClass, serial);
  {
    // A separate slot state, so `token` keeps nothing from the initialisation.
    CTokenInfo initialiser;
    initialiser.NumberOfSlots = reader->NumReaders;
    CardConnection held = CardConnection::Adopt(*reader, 0, Handle());
    Tavu5TokenClass facade(held, &dc, &initialiser, Tavu5TokenClass::Transaction::Held);
    ASSERT_GT(facade.GetToken()->InitToken(0, "Token", reinterpret_cast<const unsigned char*>("12345678"), 8), 0);
    // The file creation may have reconnected the card.
    held.Follow();
  }
  ASSERT_TRUE(reader->Connect(0, false, true));
}

namespace {
const vcard::CardFile& Find(const vcard::VirtualCard& card, const std::vector<uint16_t>& path) {
  const vcard::CardFile* file = card.state().find(path);
  if (!file) throw std::runtime_error("no such file on the card");
  return *file;
}
}  // namespace

std::vector<unsigned char> InProcessFixture::FileData(const std::vector<uint16_t>& path) const {
  return Find(*pcsc.card, path).data;
}

std::vector<unsigned char> InProcessFixture::Record(const std::vector<uint16_t>& path, size_t number) const {
  const auto& records = Find(*pcsc.card, path).records;
  // Record numbers start at 1, so 0 or any number past the count throws.
  if (number < 1 || number > records.size()) throw std::runtime_error("no such record");
  return records[number - 1];
}

}  // namespace tokentest
