# The RSA operations of the token profiles belong to the profiles' own
# library: every user of the profiles needs them in the profiles' vtables.
target_sources(tavu5_token PRIVATE Tavu5Token/Rsa.cpp)

# tavu5_tokenops: RSA encryption and decryption with keys on the card around
# PKCS#1 blocks built and checked on the host, and the loading of a slot's
# token objects from the card's directory records.
add_library(tavu5_tokenops STATIC
  Tavu5Token/RsaBlocks.cpp
  Object/LoadTokenObjects.cpp
)
target_link_libraries(tavu5_tokenops PUBLIC tavu5_token tavu5_objects OpenSSL::Crypto)
target_compile_options(tavu5_tokenops PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
