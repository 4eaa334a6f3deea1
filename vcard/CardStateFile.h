// The state file: a line-oriented text form of CardState (format described in
// docs/virtual-card.md).
#pragma once

#include <stdexcept>
#include <string>

#include "CardState.h"

namespace vcard {

class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string formatState(const CardState& state);
CardState parseState(const std::string& text);  // throws StateFileError

// Written to a temporary name beside the file (mode 0600) and renamed into
// place, so a reader never sees half a card. Both throw StateFileError.
void saveState(const CardState& state, const std::string& path);
CardState loadState(const std::string& path);

}  // namespace vcard
