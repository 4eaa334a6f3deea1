/*
 * Forwards each PcscApi call unchanged to the pcsc-lite SCard function of the same name, so
 * ReaderClass can run on this system implementation or on another PcscApi. SystemPcsc returns a
 * single function-local instance that is built on first use.
 */
#include "PcscApi.h"

namespace {

class PcscLite final : public PcscApi {
 public:
  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
    // PC/SC requires both reserved pointers to be null.
    return SCardEstablishContext(scope, nullptr, nullptr, context);
  }
  LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
  LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD* length) override {
    // A null group list asks for the readers of every group.
    return SCardListReaders(context, nullptr, readers, length);
  }
  LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) override {
    return SCardGetStatusChange(context, timeout, states, count);
  }
  LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
               DWORD* activeProtocol) override {
    return SCardConnect(context, reader, shareMode, protocols, card, activeProtocol);
  }
  LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                 DWORD* activeProtocol) override {
    return SCardReconnect(card, shareMode, protocols, initialization, activeProtocol);
  }
  LONG Disconnect(SCARDHANDLE card, DWORD disposition) override { return SCardDisconnect(card, disposition); }
  LONG TransmitT0(SCARDHANDLE card, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) override {
    // The send PCI is always T=0 and no receive PCI is asked for.
    return SCardTransmit(card, SCARD_PCI_T0, send, sendLength, nullptr, recv, recvLength);
  }
  LONG BeginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }
  LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override { return SCardEndTransaction(card, disposition); }
  LONG Status(SCARDHANDLE card, char* readerName, DWORD* readerLength, DWORD* state, DWORD* protocol, BYTE* atr,
              DWORD* atrLength) override {
    return SCardStatus(card, readerName, readerLength, state, protocol, atr, atrLength);
  }
  LONG GetAttrib(SCARDHANDLE card, DWORD attribute, BYTE* value, DWORD* length) override {
    return SCardGetAttrib(card, attribute, value, length);
  }
};

}  // namespace

PcscApi& SystemPcsc() {
  // C++ makes the first-call construction of a function-local static thread-safe.
  static PcscLite api;
  return api;
}
