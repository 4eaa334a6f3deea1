// What the card must receive when a blank card is initialised in one of the
// three profiles: the CREATE FILE commands with their FCPs, the ACTIVATE FILE
// order and every record and file content written.
#pragma once

#include <string>
#include <vector>

namespace tokentest {

enum class Profile { k32, k64, RX7 };

struct InitExpectation {
  std::vector<std::string> creates;       // full CREATE FILE commands
  std::vector<std::string> activates;     // full ACTIVATE FILE commands
  std::vector<std::string> binaryWrites;  // UPDATE BINARY at offset 0: EF.DIR, TokenInfo
  std::vector<std::string> recordWrites;  // every UPDATE RECORD, in order
};

// The 13-digit last-PIN-change string every AODF record carries.
constexpr const char* kLastPinChange = "2009010100000";

InitExpectation ExpectedInit(Profile profile, const std::string& label, const std::string& soPin,
                             const std::string& serialHex, const std::string& rx7KeyHex);

// Compares the commands of an initialisation with the expectation, each part
// in its own order.
void CheckInitCommands(const std::vector<std::string>& commands, const InitExpectation& expected);

}  // namespace tokentest
