# Under Wine, every test of the Windows build runs while one Wine server stays up for the whole
# suite (tools/wine-server says why). Tests join with tessaleaf_uses_wine_server(<test>).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TESSALEAF_WINE_SERVER_MARK ${CMAKE_BINARY_DIR}/wine-server-started)
  add_test(NAME wine_server_start
           COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-server start
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${TESSALEAF_WINE_SERVER_MARK})
  add_test(NAME wine_server_stop
           COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-server stop
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${TESSALEAF_WINE_SERVER_MARK})
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 900)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
endif()

function(tessaleaf_uses_wine_server test)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_server)
  endif()
endfunction()
