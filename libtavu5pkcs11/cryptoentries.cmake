# The token module's entries for encryption, decryption, digests, signing and verification.
target_sources(tavu5pkcs11 PRIVATE
  Pkcs11/CryptoCommon.cpp
  Pkcs11/SymmetricBlocks.cpp
  Pkcs11/Digest.cpp
  Pkcs11/Sign.cpp
  Pkcs11/Verify.cpp
  Pkcs11/Encrypt.cpp
  Pkcs11/Decrypt.cpp
)
# Token RSA with the PKCS#1 blocks built and checked on the host.
target_link_libraries(tavu5pkcs11 PRIVATE tavu5_tokenops)
