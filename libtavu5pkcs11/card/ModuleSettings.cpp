/*
 * Reads the secure messaging key and the default user PIN from the module settings file, each
 * falling back to a built-in value. Both scan lines of the form name = value, trimming whitespace
 * around the name and the value. The first line with the wanted name decides, and a value that
 * fails its check leaves the built-in one. The copies that held the value are wiped with
 * OPENSSL_cleanse before returning.
 */
#include "ModuleSettings.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "Paths.h"

namespace {

// The key value of the RX7 profile, used when no setting overrides it.
const unsigned char kDefaultKey[ModuleSettings::kSecureMessagingKeySize] = {
    0x5c, 0x0e, 0x93, 0xd1, 0x7a, 0x2f, 0x48, 0xb6, 0xe1, 0x9d, 0x0c, 0x75, 0x34, 0xa8, 0xf2, 0x6b};
const char kKeyName[] = "SecureMessagingKey";
const char kDefaultUserPin[] = "29470381";
const char kUserPinName[] = "DefaultUserPin";

// Value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts exactly two hex digits per key byte and nothing else; on a bad digit the bytes already
// written stay in `key`, so the caller parses into a scratch buffer and copies only on success.
bool ParseKey(const std::string& text, unsigned char* key) {
  if (text.size() != 2 * ModuleSettings::kSecureMessagingKeySize) return false;
  for (size_t i = 0; i < ModuleSettings::kSecureMessagingKeySize; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A default PIN must be one to kMaxDefaultUserPin decimal digits, with no sign or spaces left
// after trimming.
bool ValidPin(const std::string& text) {
  if (text.empty() || text.size() > ModuleSettings::kMaxDefaultUserPin) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

namespace ModuleSettings {

void SecureMessagingKey(unsigned char* key) {
  if (!key) return;
  std::memcpy(key, kDefaultKey, kSecureMessagingKeySize);
  std::ifstream in(Paths::ModuleSettingsFile());
  std::string line;
  while (in && std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Only the first line whose trimmed name matches is used: the break below ends the scan even
    // when its value is refused, so a later valid line is never reached.
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != kKeyName) continue;
    std::string value = Trim(line.substr(eq + 1));
    unsigned char parsed[kSecureMessagingKeySize];
    if (ParseKey(value, parsed)) std::memcpy(key, parsed, kSecureMessagingKeySize);
    OPENSSL_cleanse(parsed, sizeof(parsed));
    OPENSSL_cleanse(value.data(), value.size());
    OPENSSL_cleanse(line.data(), line.size());
    break;
  }
}

std::string DefaultUserPin() {
  std::string pin = kDefaultUserPin;
  std::ifstream in(Paths::ModuleSettingsFile());
  std::string line;
  while (in && std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != kUserPinName) continue;
    std::string value = Trim(line.substr(eq + 1));
    if (ValidPin(value)) pin = value;
    OPENSSL_cleanse(value.data(), value.size());
    OPENSSL_cleanse(line.data(), line.size());
    break;
  }
  return pin;
}

}  // namespace ModuleSettings
