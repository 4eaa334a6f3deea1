// A scripted PC/SC layer: each expected command is answered with a scripted
// result and response, and every call is recorded for the test to inspect.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "PcscApi.h"

struct ScriptedExchange {
  std::string command;   // expected command, hex with blanks ("" = any)
  LONG result;           // PC/SC result of the transmit
  std::string response;  // response bytes, hex with blanks
};

class FakePcsc : public PcscApi {
 public:
  std::vector<std::string> readers{"Reader A", "Reader B"};
  LONG establishResult = SCARD_S_SUCCESS;
  std::deque<LONG> listResults;      // results of ListReaders size queries, front first
  std::deque<LONG> connectResults;   // results of successive Connect calls
  LONG reconnectResult = SCARD_S_SUCCESS;
  // Results of the next Reconnect and BeginTransaction calls, front first;
  // reconnectResult and beginResult once they are used up.
  std::deque<LONG> reconnectResults;
  std::deque<LONG> beginResults;
  std::deque<ScriptedExchange> script;

  int establishCalls = 0;
  int releaseCalls = 0;
  int connectCalls = 0;
  int reconnectCalls = 0;
  int disconnectCalls = 0;
  LONG beginResult = SCARD_S_SUCCESS;
  std::vector<SCARDHANDLE> disconnected;  // handles, in order
  // Transactions and disconnects in order: "begin 2001", "end 2001", "disconnect 2001".
  std::vector<std::string> cardCalls;
  std::vector<std::string> sent;  // every transmitted command, hex with blanks
  std::vector<SCARDHANDLE> sentOn;  // the handle each command went to

  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
  LONG ReleaseContext(SCARDCONTEXT context) override;
  LONG ListReaders(SCARDCONTEXT context, char* list, DWORD* length) override;
  LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD) override { return SCARD_E_TIMEOUT; }
  LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) override;
  LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD* protocol) override;
  LONG Disconnect(SCARDHANDLE card, DWORD) override;
  LONG TransmitT0(SCARDHANDLE card, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) override;
  LONG BeginTransaction(SCARDHANDLE card) override;
  LONG EndTransaction(SCARDHANDLE card, DWORD) override;
  LONG Status(SCARDHANDLE, char*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override { return SCARD_E_INVALID_HANDLE; }
  LONG GetAttrib(SCARDHANDLE, DWORD, BYTE*, DWORD*) override { return SCARD_E_UNSUPPORTED_FEATURE; }
};

std::string Hex(const unsigned char* bytes, size_t length);
std::vector<unsigned char> Bytes(const std::string& hex);
