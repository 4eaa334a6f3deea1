# The token module's entries for encryption, decryption, digests, signing and verification.
target_sources(tavu5pkcs11 PRIVATE Pkcs11/PendingCrypto.cpp)
