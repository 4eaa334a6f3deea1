// Settings of the token module read from its own file in the configuration
// folder. Values there are secrets: nothing read here is ever logged.
#pragma once

#include <cstddef>

namespace ModuleSettings {

constexpr size_t kSecureMessagingKeySize = 16;

// The 16-byte key value that RX7 initialisation writes into EF 0002 and that
// secure messaging uses as ENC and MAC key. Read from the line
// "SecureMessagingKey=<32 hex digits>" of the settings file; a missing file,
// line or malformed value gives the default key.
void SecureMessagingKey(unsigned char* key);

}  // namespace ModuleSettings
