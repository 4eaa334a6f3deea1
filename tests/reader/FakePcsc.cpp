/*
 * Implements the scripted PC/SC layer. Each call counts itself and takes its result from a queue
 * when one is set, otherwise from a fixed field. Contexts and handles are numbered from those
 * counts, so tests can predict them. TransmitT0 consumes one ScriptedExchange per command and
 * throws on an unexpected or mismatched command. Disconnects and transactions are logged in
 * cardCalls so their order can be checked.
 */
#include "FakePcsc.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

std::string Hex(const unsigned char* bytes, size_t length) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < length; ++i) {
    // Uppercase two-digit bytes with one blank between them, the form used by scripts and by sent;
    // buf holds " XX" and its terminator.
    std::snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

std::vector<unsigned char> Bytes(const std::string& hex) {
  std::vector<unsigned char> out;
  std::istringstream in(hex);
  // Splits on whitespace and reads each token as hex; stoul throws on a token that is not hex.
  for (std::string byte; in >> byte;) out.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
  return out;
}

LONG FakePcsc::EstablishContext(DWORD, SCARDCONTEXT* context) {
  // The first context is 0x1001; a failed establish hands back 0.
  ++establishCalls;
  *context = establishResult == SCARD_S_SUCCESS ? 0x1000 + establishCalls : 0;
  return establishResult;
}

LONG FakePcsc::ReleaseContext(SCARDCONTEXT) {
  ++releaseCalls;
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::ListReaders(SCARDCONTEXT, char* list, DWORD* length) {
  std::string multi;
  // A multi-string: each name NUL-terminated, then one final NUL.
  for (const auto& r : readers) multi += r + '\0';
  multi += '\0';
  if (!list) {
    // Only size queries draw on listResults; the copy call below succeeds whenever the buffer
    // fits.
    if (!listResults.empty()) {
      LONG rv = listResults.front();
      listResults.pop_front();
      if (rv != SCARD_S_SUCCESS) return rv;
    }
    if (readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    *length = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
  }
  if (*length < multi.size()) return SCARD_E_INSUFFICIENT_BUFFER;
  std::memcpy(list, multi.data(), multi.size());
  *length = static_cast<DWORD>(multi.size());
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) {
  ++connectCalls;
  LONG rv = SCARD_S_SUCCESS;
  if (!connectResults.empty()) {
    rv = connectResults.front();
    // The last queued result is never popped, so it answers every later call.
    if (connectResults.size() > 1) connectResults.pop_front();
  }
  // Failed calls still count, so after a refused first Connect the next success is 0x2002.
  if (rv == SCARD_S_SUCCESS) {
    *card = 0x2000 + connectCalls;
    *protocol = SCARD_PROTOCOL_T0;
  }
  return rv;
}

LONG FakePcsc::Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD* protocol) {
  ++reconnectCalls;
  *protocol = SCARD_PROTOCOL_T0;
  // The queue is used first, then the fixed reconnectResult.
  if (reconnectResults.empty()) return reconnectResult;
  const LONG rv = reconnectResults.front();
  reconnectResults.pop_front();
  return rv;
}

namespace {
std::string Named(const char* what, SCARDHANDLE card) {
  char text[32];
  // e.g. "begin 2001" for handle 0x2001: uppercase hex without leading zeros.
  std::snprintf(text, sizeof(text), "%s %lX", what, static_cast<unsigned long>(card));
  return text;
}
}  // namespace

LONG FakePcsc::Disconnect(SCARDHANDLE card, DWORD) {
  ++disconnectCalls;
  disconnected.push_back(card);
  cardCalls.push_back(Named("disconnect", card));
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::BeginTransaction(SCARDHANDLE card) {
  LONG rv = beginResult;
  if (!beginResults.empty()) {
    rv = beginResults.front();
    beginResults.pop_front();
  }
  // A failed begin leaves no entry in cardCalls.
  if (rv == SCARD_S_SUCCESS) cardCalls.push_back(Named("begin", card));
  return rv;
}

LONG FakePcsc::EndTransaction(SCARDHANDLE card, DWORD) {
  cardCalls.push_back(Named("end", card));
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::TransmitT0(SCARDHANDLE card, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) {
  const std::string command = Hex(send, sendLength);
  // Recorded before any check, so sent also holds a command that then throws.
  sent.push_back(command);
  sentOn.push_back(card);
  if (script.empty()) throw std::runtime_error("unexpected command: " + command);
  ScriptedExchange next = script.front();
  script.pop_front();
  // An empty expected command matches any command.
  if (!next.command.empty() && next.command != command)
    throw std::runtime_error("expected " + next.command + " but got " + command);
  if (next.result != SCARD_S_SUCCESS) {
    *recvLength = 0;
    return next.result;
  }
  const auto response = Bytes(next.response);
  // When the buffer is too small, the scripted entry has already been consumed.
  if (response.size() > *recvLength) return SCARD_E_INSUFFICIENT_BUFFER;
  std::memcpy(recv, response.data(), response.size());
  *recvLength = static_cast<DWORD>(response.size());
  return SCARD_S_SUCCESS;
}
