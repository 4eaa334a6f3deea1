# Tests of the token module's key generation, derivation, wrapping and
# unwrapping entries: the built module driven through pcscd and the virtual
# card, with OpenSSL as the oracle.
add_executable(test_module_keys KeyPairTest.cpp KeySecretTest.cpp KeyWrapTest.cpp KeyRx7Test.cpp LoadedModule.cpp)
target_include_directories(test_module_keys PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(test_module_keys PRIVATE pkcs11_headers tavu5_rig GTest::gtest GTest::gtest_main
  OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_keys PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>")
add_dependencies(test_module_keys tavu5pkcs11)
add_rig_test(test_module_keys)
