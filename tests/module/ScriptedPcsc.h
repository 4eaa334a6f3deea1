// A PC/SC world inside the test program: the program itself defines the
// pcsc-lite client calls, so the token module (loaded with dlopen) binds to
// them instead of the library's. Readers can then come and go while the
// module runs, which pcscd's fixed reader configuration cannot show, and
// single answers of a card can be scripted.
#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VirtualCard.h"

namespace scripted {

struct Reader {
  std::string name;
  std::unique_ptr<vcard::VirtualCard> card;
  // The next command on this reader answers SCARD_W_RESET_CARD, as when
  // another application reset the card.
  bool resetPending = false;
  // The same, just before the module sends this command (hex with blanks).
  std::string resetBefore;
  // Another application resets the card once the module's command is
  // answered (hex with blanks), or as soon as no transaction holds the card:
  // pcscd resets a card only between transactions.
  std::string resetAfter;
  bool resetWaiting = false;
  // The handle whose transaction holds the card, 0 when none does.
  SCARDHANDLE holder = 0;
};

class World {
 public:
  static World& Get();

  std::recursive_mutex mutex;
  std::vector<Reader> readers;
  // Commands as sent, hex with blanks, with the reader's index, and for
  // each whether its handle held the card in a transaction then.
  std::vector<std::pair<size_t, std::string>> commands;
  std::vector<bool> heldAt;
  // SCardGetStatusChange calls so far: each is a round trip to pcscd in the
  // real world.
  size_t statusQueries = 0;
  // Answers a command instead of the card when it returns a value (hex).
  std::function<std::optional<std::string>(const std::string& command)> intercept;

  // Back to no readers, no handles, no script.
  void Clear();
  Reader& Plug(const std::string& name);
  void Insert(size_t reader, vcard::CardState state);
  // The card leaves the reader.
  void Pull(size_t reader);
  // Another application resets the card: its security state goes and the
  // module's next call on it (a command, the begin of a transaction) is told
  // so, until the module reconnects.
  void ResetByAnotherApplication(size_t reader);
  void ResetByAnotherApplicationBefore(size_t reader, const std::string& command);
  void ResetByAnotherApplicationAfter(size_t reader, const std::string& command);
  // Commands sent on the reader since the mark (an index into commands).
  std::vector<std::string> CommandsFrom(size_t mark, size_t reader) const;

  // Card connections made and not yet released.
  size_t OpenHandles() const { return handles_.size(); }

  // The client calls.
  LONG Connect(const char* name, SCARDHANDLE* handle);
  Reader* ByHandle(SCARDHANDLE handle, size_t* index = nullptr);
  void Release(SCARDHANDLE handle);

 private:
  std::vector<std::pair<SCARDHANDLE, size_t>> handles_;
  SCARDHANDLE next_ = 0x5000;
};

std::string HexOf(const unsigned char* bytes, size_t length);

}  // namespace scripted
