// The card model of the rig, driven in-process behind the reader layer's PC/SC
// interface: tests run the module's card code against a real card model
// without pcscd, with a command trace and a hook to make single commands fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardState.h"
#include "Debug.h"
#include "PcscApi.h"
#include "Reader.h"
#include "TokenState.h"
#include "VirtualCard.h"

namespace tokentest {

std::string HexOf(const unsigned char* bytes, size_t length);
std::string HexOf(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> FromHex(const std::string& hex);
std::string AsciiHex(const std::string& text);

class InProcessPcsc : public PcscApi {
 public:
  std::vector<std::string> readers{"Tavu5 Virtual Reader 00 00"};
  std::unique_ptr<vcard::VirtualCard> card;
  // Commands as sent, hex with blanks.
  std::vector<std::string> commands;
  // Answers a command instead of the card when it returns a value (hex SW or data + SW).
  std::function<std::optional<std::string>(const std::string& command)> intercept;
  // Fails a command at the PC/SC layer when it returns a result other than SCARD_S_SUCCESS.
  std::function<LONG(const std::string& command)> transmitResult;
  int begins = 0, ends = 0, disconnects = 0, reconnects = 0;

  void Insert(vcard::CardState state) { card = std::make_unique<vcard::VirtualCard>(std::move(state)); }

  LONG EstablishContext(DWORD, SCARDCONTEXT* context) override {
    *context = 0x77;
    return SCARD_S_SUCCESS;
  }
  LONG ReleaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
  LONG ListReaders(SCARDCONTEXT, char* list, DWORD* length) override;
  LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD) override { return SCARD_E_TIMEOUT; }
  LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* handle, DWORD* protocol) override;
  LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD initialization, DWORD* protocol) override;
  LONG Disconnect(SCARDHANDLE, DWORD disposition) override;
  LONG TransmitT0(SCARDHANDLE, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) override;
  LONG BeginTransaction(SCARDHANDLE) override {
    ++begins;
    return SCARD_S_SUCCESS;
  }
  LONG EndTransaction(SCARDHANDLE, DWORD) override {
    ++ends;
    return SCARD_S_SUCCESS;
  }
  LONG Status(SCARDHANDLE, char*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return SCARD_E_INVALID_HANDLE; }
  LONG GetAttrib(SCARDHANDLE, DWORD, BYTE*, DWORD*) override { return SCARD_E_UNSUPPORTED_FEATURE; }

 private:
  SCARDHANDLE next_ = 0x3000;
};

// A private HOME for the slot cache and the module settings.
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

vcard::Serial SerialOf(const std::string& hex);

// A reader with one in-process card, connected, and a slot state.
class InProcessFixture : public ::testing::Test {
 protected:
  void StartWith(vcard::CardState state, const std::string& readerName = "Tavu5 Virtual Reader 00 00");
  void StartBlank(uint16_t cardClass, const std::string& serial = "0102030405A0") {
    StartWith(vcard::blankCard(cardClass, SerialOf(serial)));
  }
  // A card of the class with a token the standard initialisation made (SO
  // PIN 12345678, counters where a blank card's initialisation starts them),
  // through a slot state of its own: `token` has not seen it.
  void StartToken(uint16_t cardClass, const std::string& serial = "0102030405A0");
  SCARDHANDLE Handle() const { return reader->SlotHandle(0); }
  // Commands sent since the mark.
  std::vector<std::string> CommandsFrom(size_t mark) const {
    return {pcsc.commands.begin() + static_cast<long>(mark), pcsc.commands.end()};
  }
  // The bytes of a file of the card (path of FIDs from the MF).
  std::vector<unsigned char> FileData(const std::vector<uint16_t>& path) const;
  std::vector<unsigned char> Record(const std::vector<uint16_t>& path, size_t number) const;

  PrivateHome home;
  InProcessPcsc pcsc;
  std::unique_ptr<ReaderClass> reader;
  CPinCache cache;
  CTokenInfo token;
};

}  // namespace tokentest
