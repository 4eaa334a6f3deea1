/*
 * Holds one reader slot's PC/SC card handle for a scope. The constructor connects through
 * ReaderClass::Connect, which writes the new handle into reader.hCard[slot]. Release disconnects
 * it and then either restores the handle the slot held before (Record::Restored) or clears the
 * slot if it still holds this handle. Adopt wraps a handle obtained elsewhere, and moves hand the
 * handle on so that only one object releases it. CardTransaction brackets card work in a PC/SC
 * transaction and ends it on destruction only if it began.
 */
#include "CardConnection.h"

#include <utility>

#include "Reader.h"

CardConnection::CardConnection(ReaderClass& reader, unsigned long slot, Record record)
    : slot_(slot), record_(record) {
  // A slot at or past kMaxHandles leaves reader_ null, so the object is inert: Release answers
  // true and Reconnect answers 0.
  if (slot >= ReaderClass::kMaxHandles) return;
  reader_ = &reader;
  // Saved before Connect overwrites the slot entry, so that a Restored release can put it back.
  previous_ = reader.hCard[slot];
  connected_ = reader.Connect(slot, false, false);
  // Read back from the slot because Connect can answer true while leaving the slot at 0.
  handle_ = connected_ ? reader.hCard[slot] : 0;
}

// Neither connects nor reads hCard; Release will disconnect the given handle.
CardConnection CardConnection::Adopt(ReaderClass& reader, unsigned long slot, SCARDHANDLE handle) {
  CardConnection connection;
  if (slot >= ReaderClass::kMaxHandles) return connection;
  connection.reader_ = &reader;
  connection.slot_ = slot;
  connection.handle_ = handle;
  connection.connected_ = true;
  return connection;
}

// The source loses its reader, so its Release does nothing and the handle is disconnected once.
CardConnection::CardConnection(CardConnection&& other) noexcept
    : reader_(std::exchange(other.reader_, nullptr)),
      slot_(other.slot_),
      handle_(std::exchange(other.handle_, 0)),
      previous_(other.previous_),
      record_(other.record_),
      connected_(std::exchange(other.connected_, false)) {}

CardConnection& CardConnection::operator=(CardConnection&& other) noexcept {
  if (this != &other) {
    // The handle this object held is let go before it takes the other's.
    Release();
    reader_ = std::exchange(other.reader_, nullptr);
    slot_ = other.slot_;
    handle_ = std::exchange(other.handle_, 0);
    previous_ = other.previous_;
    record_ = other.record_;
    connected_ = std::exchange(other.connected_, false);
  }
  return *this;
}

SCARDHANDLE CardConnection::Reconnect() {
  if (!reader_) return 0;
  if (handle_) reader_->Disconnect(handle_, SCARD_LEAVE_CARD);
  handle_ = 0;
  // Cleared so a failed Connect leaves no stale handle, and 0 is returned.
  reader_->hCard[slot_] = 0;
  connected_ = reader_->Connect(slot_, false, false);
  if (connected_) handle_ = reader_->hCard[slot_];
  return handle_;
}

void CardConnection::Follow() {
  // Picks up whatever handle the reader now keeps for the slot.
  if (reader_) handle_ = reader_->hCard[slot_];
}

bool CardConnection::Release() {
  if (!reader_) return true;
  // reader_ is cleared first, so a second Release answers true without disconnecting again.
  ReaderClass& reader = *std::exchange(reader_, nullptr);
  const SCARDHANDLE handle = std::exchange(handle_, 0);
  connected_ = false;
  const bool released = handle == 0 || reader.Disconnect(handle, SCARD_LEAVE_CARD);
  if (record_ == Record::Restored) {
    // Never the handle this connection let go.
    reader.hCard[slot_] = previous_;
  } else if (handle != 0 && reader.hCard[slot_] == handle) {
    // Only a slot still holding this handle is cleared; one that has since taken another handle
    // keeps it.
    reader.hCard[slot_] = 0;
  }
  return released;
}

void CardConnection::Abandon() {
  // Forgets the handle without disconnecting it or touching hCard.
  reader_ = nullptr;
  handle_ = 0;
  connected_ = false;
}

CardTransaction::CardTransaction(ReaderClass& reader, SCARDHANDLE card) : reader_(&reader), card_(card) {
  // begun_ is set only on success, so the destructor ends only a transaction that began.
  begun_ = reader.BeginTransaction(card) == SCARD_S_SUCCESS;
}

CardTransaction::CardTransaction(const CardConnection& connection)
    : reader_(connection.Reader()), card_(connection.Handle()) {
  if (reader_) begun_ = reader_->BeginTransaction(card_) == SCARD_S_SUCCESS;
}

CardTransaction::~CardTransaction() {
  if (begun_) reader_->EndTransaction(card_);
}
