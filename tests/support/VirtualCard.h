// Test fixtures for the hermetic PC/SC world (rig/pcsc-world): a virtual
// Tavu5 card that is inserted into a vpcd slot, removed again, and whose APDU
// trace can be read back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rig {

// Slots of the rig's reader configuration: 0 and 1 are "Tavu5 Virtual
// Reader 00 00/01", 2 and 3 "Kelvane Virtual Reader 00 00/01".
constexpr int kSlotCount = 4;
std::string ReaderName(int slot);

// A fresh folder for a test's files, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a blank card (no MF) of the given class (0x9520, 0x9540, 0x9560).
void CreateBlankCard(const std::string& stateFile, unsigned cardClass, const std::string& serial);

class VirtualCard {
 public:
  VirtualCard(int slot, std::string stateFile, std::string traceFile);
  ~VirtualCard();
  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;

  // Starts the card and waits until pcscd reports it present.
  void Insert();
  // Stops the card and waits until pcscd reports the slot empty.
  void Remove();
  bool IsInserted() const { return pid_ > 0; }

  // The card pulls itself out of the reader at the nth command from now
  // (1: the next one): that command is not executed and not answered, and
  // the state file keeps what the commands before it wrote. 0 disarms a
  // pull that has not happened yet. Counting starts at the card's next
  // command, so arm it before the call to be cut.
  void PullAt(unsigned n) const;
  // Whether the card has pulled itself out; true reaps it and waits until
  // pcscd reports the slot empty. Insert() puts it back.
  bool Pulled();
  // Reaps a card that ended because its reader went away (pcscd stopped);
  // false if it is still running. Insert() puts it back.
  bool EndedWithReader();

  // Lines of the APDU trace: "> CLA INS ..." commands, "< ..." answers,
  // "# ..." power events.
  std::vector<std::string> Trace() const;
  // Only command and answer lines, from line `from` on.
  std::vector<std::string> Apdus(size_t from = 0) const;
  void ClearTrace() const;

  const std::string& StateFile() const { return stateFile_; }
  int Slot() const { return slot_; }

 private:
  int slot_;
  std::string stateFile_;
  std::string traceFile_;
  std::string pullFile_;
  size_t PullsTraced() const;
  size_t pullsAtInsert_ = 0;
  pid_t pid_ = -1;
};

// Waits until the slot's reader reports a card present (or absent).
bool WaitForCard(int slot, bool present, int timeoutMs = 10000);

// Resets the card in the slot as another application would: its own shared
// connection, disconnected with SCARD_RESET_CARD. Connections of others then
// see SCARD_W_RESET_CARD on their next command.
bool ResetCard(int slot);

// Stops the PC/SC world's pcscd, as a service restart does (its virtual cards
// end with their readers), or starts it again (rig/pcscd-control).
bool StopPcscd();
bool StartPcscd();

// Whether the program runs inside rig/pcsc-world.
bool InPcscWorld();

}  // namespace rig
