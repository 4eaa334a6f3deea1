// The PC/SC calls the reader layer makes, behind an interface so that tests
// can script a reader. The default implementation calls pcsc-lite.
#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

class PcscApi {
 public:
  virtual ~PcscApi() = default;
  virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
  virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
  virtual LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD* length) = 0;
  virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) = 0;
  virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                       SCARDHANDLE* card, DWORD* activeProtocol) = 0;
  virtual LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                         DWORD* activeProtocol) = 0;
  virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
  // Always sent with the T=0 protocol control information.
  virtual LONG TransmitT0(SCARDHANDLE card, const BYTE* send, DWORD sendLength, BYTE* recv, DWORD* recvLength) = 0;
  virtual LONG BeginTransaction(SCARDHANDLE card) = 0;
  virtual LONG EndTransaction(SCARDHANDLE card, DWORD disposition) = 0;
  virtual LONG Status(SCARDHANDLE card, char* readerName, DWORD* readerLength, DWORD* state, DWORD* protocol,
                      BYTE* atr, DWORD* atrLength) = 0;
  virtual LONG GetAttrib(SCARDHANDLE card, DWORD attribute, BYTE* value, DWORD* length) = 0;
};

// The process's pcsc-lite client.
PcscApi& SystemPcsc();
