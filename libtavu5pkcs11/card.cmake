# tavu5_card: the Tavu5 card command set, the 32 KB and 64 KB card variants,
# secure messaging, the flags records and the slot cache.
add_library(tavu5_card STATIC
  Tavu5Base.cpp
  Tavu5/Commands.cpp
  Tavu5/Files.cpp
  Tavu5/Security.cpp
  Tavu5/KeyComponents.cpp
  Tavu5_32.cpp
  Tavu5_64.cpp
  SecureMessaging.cpp
  ModuleSettings.cpp
  TokenFlags.cpp
)
target_link_libraries(tavu5_card PUBLIC tavu5_reader OpenSSL::Crypto)
target_compile_options(tavu5_card PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
