# Tests of the token module's object entries: the built module loaded with
# dlopen on virtual tokens of both card sizes.

# One program per group, each in its own PC/SC world: a card command through
# pcscd takes tens of milliseconds, and each program must end within its
# time limit.
function(add_objects_program target)
  add_executable(${target} ${ARGN} LoadedModule.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
  target_link_libraries(${target} PRIVATE pkcs11_headers tavu5_rig OpenSSL::Crypto GTest::gtest_main
                        ${CMAKE_DL_LIBS} Threads::Threads)
  target_compile_definitions(${target} PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>")
  add_dependencies(${target} tavu5pkcs11)
endfunction()
function(add_objects_rig_test target)
  add_objects_program(${target} ${ARGN})
  add_rig_test(${target})
endfunction()

add_objects_rig_test(test_module_objects ObjectsCreateTest.cpp)
add_objects_rig_test(test_module_objects_search ObjectsSearchTest.cpp)
add_objects_rig_test(test_module_objects_access ObjectsAccessTest.cpp)
add_objects_rig_test(test_module_objects_modify ObjectsModifyTest.cpp)

# With the card inside the test program (no pcscd): resident memory over a
# thousand reloads and many session objects, scripted card answers,
# tokens filled to their limits, refused attribute changes, and the attribute
# reading in the log.
add_executable(test_module_objects_scripted ObjectsMemoryTest.cpp ObjectsCardAnswersTest.cpp
               ObjectsFullTokenTest.cpp ObjectsRefusedChangeTest.cpp ObjectsAttributeLogTest.cpp
               ScriptedPcsc.cpp LoadedModule.cpp ${PROJECT_SOURCE_DIR}/tests/vexa/P12Files.cpp)
target_include_directories(test_module_objects_scripted PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include
                           ${PROJECT_SOURCE_DIR}/tests/vexa ${PCSC_INCLUDE_DIRS})
target_link_libraries(test_module_objects_scripted PRIVATE pkcs11_headers tavu5_vcard_core OpenSSL::Crypto
                      GTest::gtest_main ${CMAKE_DL_LIBS})
set_target_properties(test_module_objects_scripted PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(test_module_objects_scripted PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>")
add_dependencies(test_module_objects_scripted tavu5pkcs11)
add_test(NAME test_module_objects_scripted COMMAND test_module_objects_scripted)
set_tests_properties(test_module_objects_scripted PROPERTIES COST 100)
# C_GetAttributeValue's log reads no byte of the caller's unwritten buffers:
# valgrind reports any such read as an error (scripts/install-deps installs
# it; a machine without it skips this run).
find_program(TAVU5_VALGRIND valgrind)
if(TAVU5_VALGRIND AND NOT TAVU5_SANITIZE)
  add_test(NAME test_module_attribute_log_valgrind
           COMMAND ${TAVU5_VALGRIND} --error-exitcode=9 $<TARGET_FILE:test_module_objects_scripted>
                   --gtest_filter=AttributeLog.*)
endif()

# The card pulled at chosen commands of the writing entries.
add_objects_rig_test(test_module_removal RemovalTest.cpp)

# The card pulled at each command of a call: one program per call and card
# size (the long ones in parts), side by side in worlds of their own; they
# take minutes, mostly waiting for pcscd to see the card go and come back, so
# they start first, have a longer limit and carry the label pcscd-sweep
# (scripts/test runs them with more at once than there are cores, and in the
# sanitizer tree at every few commands: TAVU5_CUT_STRIDE).
add_executable(test_module_removal_calls RemovalEveryCommandTest.cpp RemovalUnblockTest.cpp RemovalUserPinTest.cpp
               OtherProcess.cpp LoadedModule.cpp ${PROJECT_SOURCE_DIR}/tests/vexa/P12Files.cpp)
target_include_directories(test_module_removal_calls PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include
                           ${PROJECT_SOURCE_DIR}/tests/vexa)
target_link_libraries(test_module_removal_calls PRIVATE pkcs11_headers tavu5_rig OpenSSL::Crypto GTest::gtest_main
                      ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(test_module_removal_calls PRIVATE TAVU5_MODULE_PATH="$<TARGET_FILE:tavu5pkcs11>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_removal_calls tavu5pkcs11 tavu5-token-probe)
# Another process's view of a token: the token information, the objects and
# the log-ins, afresh or from a process that stays loaded.
add_executable(tavu5-token-probe TokenProbe.cpp)
target_link_libraries(tavu5-token-probe PRIVATE pkcs11_headers ${CMAKE_DL_LIBS})

# A token initialised again, whole or cut, or its User PIN set by the SO,
# changed by its holder or unblocked, under a process that stays loaded.
add_objects_rig_test(test_module_init_noticed InitNoticedTest.cpp UserPinNoticedTest.cpp OtherProcess.cpp)
target_compile_definitions(test_module_init_noticed PRIVATE TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_init_noticed tavu5-token-probe)
foreach(pair sign=Calls/EveryCommand.*/Sign create0=Calls/EveryCommand.*/CreateCertificate0
             create1=Calls/EveryCommand.*/CreateCertificate1 destroy0=Calls/EveryCommand.*/DestroyData0
             destroy1=Calls/EveryCommand.*/DestroyData1 destroy32k0=Calls/EveryCommand.*/DestroyData32K0
             destroy32k1=Calls/EveryCommand.*/DestroyData32K1 attribute=Calls/EveryCommand.*/SetLabel
             pin=Calls/EveryCommand.*/SetPin pin32k=Calls/EveryCommand.*/SetPin32K
             label=Calls/EveryCommand.*/SetTokenLabel label32k=Calls/EveryCommand.*/SetTokenLabel32K
             import0=Calls/EveryCommand.*/LoadCert0
             import1=Calls/EveryCommand.*/LoadCert1 import2=Calls/EveryCommand.*/LoadCert2
             import32k0=Calls/EveryCommand.*/LoadCert32K0 import32k1=Calls/EveryCommand.*/LoadCert32K1
             import32k2=Calls/EveryCommand.*/LoadCert32K2 init0=Parts/InitRemoval.*/Card64K0
             init1=Parts/InitRemoval.*/Card64K1 init2=Parts/InitRemoval.*/Card64K2
             init3=Parts/InitRemoval.*/Card64K3 init4=Parts/InitRemoval.*/Card64K4
             init5=Parts/InitRemoval.*/Card64K5 init32k0=Parts/InitRemoval.*/Card32K0
             init32k1=Parts/InitRemoval.*/Card32K1 init32k2=Parts/InitRemoval.*/Card32K2
             init32k3=Parts/InitRemoval.*/Card32K3 init32k4=Parts/InitRemoval.*/Card32K4
             init32k5=Parts/InitRemoval.*/Card32K5 initvendor0=Parts/InitRemoval.*/Vendor64K0
             initvendor1=Parts/InitRemoval.*/Vendor64K1 initvendor2=Parts/InitRemoval.*/Vendor64K2
             initvendor3=Parts/InitRemoval.*/Vendor64K3 initvendor4=Parts/InitRemoval.*/Vendor64K4
             initvendor5=Parts/InitRemoval.*/Vendor64K5 unblock64k=Cards/UnblockRemoval.*/Card64K
             unblock32k=Cards/UnblockRemoval.*/Card32K unblockloggedin64k=Cards/UnblockRemoval.*/LoggedIn64K
             unblockloggedin32k=Cards/UnblockRemoval.*/LoggedIn32K initpin64k=Pins/UserPinRemoval.*/Initial64K
             initpin32k=Pins/UserPinRemoval.*/Initial32K initpinchosen64k=Pins/UserPinRemoval.*/Chosen64K
             initpinchosen32k=Pins/UserPinRemoval.*/Chosen32K setpin64k=Changes/UserPinRemoval.*/SetInitial64K
             setpin32k=Changes/UserPinRemoval.*/SetInitial32K initend=Ends/InitEnd.*
             initread64k=Cards/InitBeforeWrite.*/Card64K initread32k=Cards/InitBeforeWrite.*/Card32K)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 suffix)
  list(GET pair 1 filter)
  add_test(NAME test_module_removal_${suffix} COMMAND ${PROJECT_SOURCE_DIR}/rig/pcsc-world --
           $<TARGET_FILE:test_module_removal_calls> --gtest_filter=${filter})
  set_tests_properties(test_module_removal_${suffix} PROPERTIES TIMEOUT 1200 COST 1000 LABELS pcscd-sweep)
endforeach()
set_tests_properties(test_module_removal PROPERTIES COST 1000 LABELS pcscd-sweep)

# Handles this process holds while other processes change the token: the
# other processes are a program of their own (tavu5-object-client).
add_executable(tavu5-object-client ObjectClient.cpp)
target_include_directories(tavu5-object-client PRIVATE ${PROJECT_SOURCE_DIR}/libtavu5pkcs11/include)
target_link_libraries(tavu5-object-client PRIVATE pkcs11_headers ${CMAKE_DL_LIBS})
add_objects_program(test_module_objects_handles ObjectsOtherProcessTest.cpp OtherProcess.cpp
                    ${PROJECT_SOURCE_DIR}/tests/vexa/P12Files.cpp)
target_include_directories(test_module_objects_handles PRIVATE ${PROJECT_SOURCE_DIR}/tests/vexa)
target_compile_definitions(test_module_objects_handles PRIVATE
                           TAVU5_OBJECT_CLIENT_PATH="$<TARGET_FILE:tavu5-object-client>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_objects_handles tavu5-object-client tavu5-token-probe)
# In two parts, each in a world of its own, so that each keeps well within
# the time limit of a program in the sanitizer tree: the log-ins that other
# processes end and the secret keys they replace, and the rest.
set(handles_logins
    "Changes/LogInEndedElsewhere.*:Changes/LogInFirstAfterItEnded.*:Changes/OfficerLogInEndedElsewhere.*:Keys/*")
foreach(part IN ITEMS "" "_logins")
  set(filter "-${handles_logins}")
  if(part STREQUAL "_logins")
    set(filter "${handles_logins}")
  endif()
  add_test(NAME test_module_objects_handles${part}
           COMMAND ${PROJECT_SOURCE_DIR}/rig/pcsc-world -- $<TARGET_FILE:test_module_objects_handles>
                   --gtest_filter=${filter})
  set_tests_properties(test_module_objects_handles${part} PROPERTIES TIMEOUT 600 COST 100)
endforeach()
# Two processes holding handles across each other's steps, in a seeded random
# order (TAVU5_TWO_PROCESS_STEPS and TAVU5_TWO_PROCESS_SEED for a longer run).
add_objects_rig_test(test_module_objects_two_processes ObjectsTwoProcessesTest.cpp OtherProcess.cpp)
target_compile_definitions(test_module_objects_two_processes PRIVATE
                           TAVU5_OBJECT_CLIENT_PATH="$<TARGET_FILE:tavu5-object-client>"
                           TAVU5_TOKEN_PROBE_PATH="$<TARGET_FILE:tavu5-token-probe>")
add_dependencies(test_module_objects_two_processes tavu5-object-client)
