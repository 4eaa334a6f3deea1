# The bad-argument sweep of every entry of both modules, over the PC/SC world
# inside the test program (no pcscd).
add_executable(test_module_sweep EntrySweepTest.cpp EntrySweepRows.cpp EntrySweepVendorRows.cpp ScriptedPcsc.cpp
               LoadedModule.cpp)
target_include_directories(test_module_sweep PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include ${PCSC_INCLUDE_DIRS})
target_link_libraries(test_module_sweep PRIVATE pkcs11_headers tavu5_vcard_core GTest::gtest_main ${CMAKE_DL_LIBS})
set_target_properties(test_module_sweep PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(test_module_sweep PRIVATE
  TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>"
  TAVU5_POLL_MODULE_PATH="$<TARGET_FILE:tolmarpoll>")
add_dependencies(test_module_sweep tavu5pkcs11 tolmarpoll)
add_test(NAME test_module_sweep COMMAND test_module_sweep)
