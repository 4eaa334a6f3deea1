# Tests of the token module's vendor entries: the built module driven through
# pcscd and the virtual card. Imported keys sign through the module's C_Sign
# and through the card layer in-process; OpenSSL checks the signatures.
add_executable(test_module_vexa
  VendorInitEntryTest.cpp
  VendorSlotEntryTest.cpp
  VendorPinEntryTest.cpp
  VendorImportEntryTest.cpp
  LoadedModule.cpp
  ${PROJECT_SOURCE_DIR}/tests/vexa/P12Files.cpp
)
target_include_directories(test_module_vexa PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include
                           ${PROJECT_SOURCE_DIR}/tests/vexa)
target_link_libraries(test_module_vexa PRIVATE pkcs11_headers tavu5_rig tavu5_vexa tavu5_card tavu5_test_log
  GTest::gtest GTest::gtest_main OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_vexa PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>")
add_dependencies(test_module_vexa tavu5pkcs11)
add_rig_test(test_module_vexa)
