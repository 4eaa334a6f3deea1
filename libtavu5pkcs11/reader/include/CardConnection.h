// Card access as values: a connection to the card of a slot that releases
// itself, and a PC/SC transaction that ends itself.
#pragma once

#include "PcscApi.h"

class ReaderClass;

// A connection to the card in a slot's reader. It is released (disconnected,
// leaving the card as it is) when it goes out of scope, unless it was moved
// away: pcsc-lite limits the handles of a context, so none may leak. The
// reader keeps a record of each slot's latest handle (the commands of a card
// object without a handle of its own use it); how a released connection
// leaves that record is chosen when it is opened.
class CardConnection {
 public:
  enum class Record {
    // Cleared when it still names this connection.
    Cleared,
    // Given back as the connection found it (a session's handle, say).
    Restored,
  };

  CardConnection() = default;
  // Connects the card of the slot. Connected() tells whether the reader
  // connected at all; Handle() may still be 0.
  CardConnection(ReaderClass& reader, unsigned long slot, Record record = Record::Cleared);
  // Takes over a handle the reader connected for the slot already.
  static CardConnection Adopt(ReaderClass& reader, unsigned long slot, SCARDHANDLE handle);
  ~CardConnection() { Release(); }
  CardConnection(CardConnection&& other) noexcept;
  CardConnection& operator=(CardConnection&& other) noexcept;
  CardConnection(const CardConnection&) = delete;
  CardConnection& operator=(const CardConnection&) = delete;

  bool Connected() const { return connected_; }
  SCARDHANDLE Handle() const { return handle_; }
  ReaderClass* Reader() const { return reader_; }
  unsigned long Slot() const { return slot_; }

  // Lets the handle go and connects again: the new handle, or 0.
  SCARDHANDLE Reconnect();
  // Takes the slot's handle the reader holds now as this connection's: the
  // card commands that reset the card (a clear, a patch) reconnect it.
  void Follow();
  // Disconnects now; false when PC/SC refused (the handle is gone either
  // way). A released connection is empty.
  bool Release();
  // Forgets the handle without a PC/SC call (the client may be gone at unload).
  void Abandon();

 private:
  ReaderClass* reader_ = nullptr;
  unsigned long slot_ = 0;
  SCARDHANDLE handle_ = 0;
  SCARDHANDLE previous_ = 0;
  Record record_ = Record::Cleared;
  bool connected_ = false;
};

// A PC/SC transaction on a card handle, begun when made and ended (leaving
// the card as it is) when it goes, on every path.
class CardTransaction {
 public:
  CardTransaction(ReaderClass& reader, SCARDHANDLE card);
  explicit CardTransaction(const CardConnection& connection);
  ~CardTransaction();
  CardTransaction(const CardTransaction&) = delete;
  CardTransaction& operator=(const CardTransaction&) = delete;

  // Whether PC/SC began it.
  bool Begun() const { return begun_; }

 private:
  ReaderClass* reader_;
  SCARDHANDLE card_;
  bool begun_ = false;
};
