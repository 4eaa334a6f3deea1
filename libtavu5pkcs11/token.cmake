# tavu5_token: the PKCS#15 record classes, the token profiles with their
# standard initialisation, and the token facade.
add_library(tavu5_token STATIC
  Token/InfoRecords.cpp
  Token/CertificateRecords.cpp
  Token/KeyRecords.cpp
  Token/RecordedObjects.cpp
  Tavu5Token/Layout.cpp
  Tavu5Token/Profiles.cpp
  Tavu5Token/StandardInit.cpp
  Tavu5Token/Facade.cpp
)
target_include_directories(tavu5_token PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tavu5_token PUBLIC tavu5_card)
target_compile_options(tavu5_token PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
