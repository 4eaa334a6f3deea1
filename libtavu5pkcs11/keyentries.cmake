# The token module's entries for key generation, derivation, wrapping and unwrapping.
target_sources(tavu5pkcs11 PRIVATE
  Pkcs11/KeyEntries.cpp
  Pkcs11/GenerateKeyPair.cpp
  Pkcs11/GenerateKey.cpp
  Pkcs11/WrapKey.cpp)
