# Tests of the token module's cryptographic entries: the built module loaded
# with dlopen on virtual tokens whose RSA key pair the test writes through the
# card layer on a connection of its own.
add_executable(test_module_crypto
  CryptoRig.cpp
  CryptoDigestTest.cpp
  CryptoOperationEndTest.cpp
  CryptoSignTest.cpp
  CryptoRsaCipherTest.cpp
  CryptoRsaLengthTest.cpp
  CryptoSymmetricTest.cpp
  LoadedModule.cpp
)
target_include_directories(test_module_crypto PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(test_module_crypto PRIVATE pkcs11_headers tavu5_rig tavu5_token tavu5_card tavu5_test_log
                      OpenSSL::Crypto GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_crypto PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>")
add_dependencies(test_module_crypto tavu5pkcs11)
add_rig_test(test_module_crypto)

# Another application resets the card under logged-in clients: this process,
# and a probe that stays loaded beside it; and the reset that ends this
# process's own log-in.
add_executable(test_module_card_reset CardResetTest.cpp LogInEndTest.cpp CryptoRig.cpp OtherProcess.cpp LoadedModule.cpp)
target_include_directories(test_module_card_reset PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(test_module_card_reset PRIVATE pkcs11_headers tavu5_rig tavu5_token tavu5_card tavu5_test_log
                      OpenSSL::Crypto GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_card_reset PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_card_reset tavu5pkcs11 tavu5-token-probe)
add_rig_test(test_module_card_reset)

# A card many programs use at once: a logged-in signer beside processes that
# log in and out and an application that resets the card, and a held token
# key that another process replaces meanwhile. The other processes are a
# program of their own (tavu5-busy-client).
add_executable(tavu5-busy-client BusyClient.cpp)
target_include_directories(tavu5-busy-client PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(tavu5-busy-client PRIVATE pkcs11_headers tavu5_rig OpenSSL::Crypto ${CMAKE_DL_LIBS}
                      Threads::Threads)
add_executable(test_module_busy_card BusyCardTest.cpp CryptoRig.cpp OtherProcess.cpp LoadedModule.cpp)
target_include_directories(test_module_busy_card PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(test_module_busy_card PRIVATE pkcs11_headers tavu5_rig tavu5_token tavu5_card tavu5_test_log
                      OpenSSL::Crypto GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_busy_card PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>"
                           TAVU5_BUSY_CLIENT_PATH="$<TARGET_FILE:tavu5-busy-client>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_busy_card tavu5pkcs11 tavu5-busy-client tavu5-token-probe)
add_rig_test(test_module_busy_card)
