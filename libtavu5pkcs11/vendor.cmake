# tavu5_vendor: the vendor token initialisation and the PKCS#12 import.
add_library(tavu5_vendor STATIC
  Tavu5Token/VexaInit.cpp
  P12/MyP12Class.cpp
  P12/FileToCard.cpp
)
target_include_directories(tavu5_vendor PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/P12
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Tavu5Token)
target_link_libraries(tavu5_vendor PUBLIC tavu5_token OpenSSL::Crypto)
target_compile_options(tavu5_vendor PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
