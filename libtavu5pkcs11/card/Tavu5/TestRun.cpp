// A check that the card answers before and after the reader connects anew.
#include <utility>

#include "CardConnection.h"
#include "CardLog.h"
#include "Reader.h"
#include "Tavu5.h"

namespace {

const unsigned char kSelections[][2] = {{0x3F, 0x00}, {0x41, 0x00}, {0x50, 0x32}};

// The card object's handle, lent to a connection of the test's own for as
// long as this lives.
class LentHandle {
 public:
  LentHandle(SCARDHANDLE& handle, SCARDHANDLE lent) : handle_(handle), own_(std::exchange(handle, lent)) {}
  ~LentHandle() { handle_ = own_; }
  LentHandle(const LentHandle&) = delete;
  LentHandle& operator=(const LentHandle&) = delete;

 private:
  SCARDHANDLE& handle_;
  SCARDHANDLE own_;
};

}  // namespace

int Tavu5Class::TestRunAPDU(unsigned long readerIndex) {
  CardOpLog op(Log(), "Tavu5Class::TestRunAPDU");
  if (!pReader) return 0;
  unsigned char challenge[8];
  auto selectAll = [&] {
    for (const auto& fid : kSelections)
      if (SelectFile(fid) != 1) return false;
    return true;
  };
  auto failed = [&] {
    op.Error(pReader->LastSW);
    return 0;
  };

  // The slot's record of its handle is given back as found when the
  // connection goes.
  CardConnection connection(*pReader, readerIndex, CardConnection::Record::Restored);
  if (connection.Handle() == 0) {
    op.Line("() - Error, Connect");
    return 0;
  }
  LentHandle lent(hCard, connection.Handle());
  if (GetChallenge(challenge) != 1 || !selectAll()) return failed();

  hCard = connection.Reconnect();
  if (hCard == 0) {
    op.Line("() - Error, Reconnect");
    return 0;
  }
  if (!selectAll() || GetChallenge(challenge) != 1) return failed();
  return 1;
}
