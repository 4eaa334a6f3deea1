# Tests of the token module's key generation, derivation, wrapping and
# unwrapping entries: the built module driven through pcscd and the virtual
# card, with OpenSSL as the oracle; the records of new key pairs as fresh
# processes (tavu5-object-client) list them, also on a card state edited as
# an earlier build left it.
add_executable(test_module_keys KeyPairTest.cpp KeyPairRecordsTest.cpp KeySecretTest.cpp KeyWrapTest.cpp
               KeyRx7Test.cpp LoadedModule.cpp OtherProcess.cpp ${PROJECT_SOURCE_DIR}/tests/vexa/P12Files.cpp)
target_include_directories(test_module_keys PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include
                           ${PROJECT_SOURCE_DIR}/tests/vexa)
target_link_libraries(test_module_keys PRIVATE pkcs11_headers tavu5_rig tavu5_vcard_core GTest::gtest
  GTest::gtest_main OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_keys PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>"
                           TAVU5_OBJECT_CLIENT_PATH="$<TARGET_FILE:tavu5-object-client>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_keys tavu5pkcs11 tavu5-object-client tavu5-token-probe)
add_rig_test(test_module_keys)
