# The token module's entries for key generation, derivation, wrapping and unwrapping.
target_sources(tavu5pkcs11 PRIVATE Pkcs11/PendingKeys.cpp)
