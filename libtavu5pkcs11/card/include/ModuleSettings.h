// Settings of the token module read from its own file in the configuration
// folder. Values there are secrets: nothing read here is ever logged.
#pragma once

#include <cstddef>
#include <string>

namespace ModuleSettings {

constexpr size_t kSecureMessagingKeySize = 16;

// The 16-byte key value that RX7 initialisation writes into EF 0002 and that
// secure messaging uses as ENC and MAC key. Read from the line
// "SecureMessagingKey=<32 hex digits>" of the settings file; a missing file,
// line or malformed value gives the default key.
void SecureMessagingKey(unsigned char* key);

constexpr size_t kMaxDefaultUserPin = 16;

// The User PIN that standard initialisation writes (cut to the length of the
// SO PIN given) and that a later C_InitPIN presents. Read from the line
// "DefaultUserPin=<1 to 16 digits>"; a missing or malformed value gives
// "29470381". The caller wipes the returned text.
std::string DefaultUserPin();

}  // namespace ModuleSettings
