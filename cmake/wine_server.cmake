# Under Wine, every test of the Windows build runs in a Wine prefix of this build folder's own,
# while one Wine server stays up for the whole suite (tools/wine-server says why). Tests join
# with tessaleaf_uses_wine_server(<test>).
#
# The prefix is the build folder's, whatever WINEPREFIX the shell has: the suite stops its
# server after its last test, and that takes down every program the server runs. Another suite
# sharing the prefix (another checkout's build, or a shell without WINEPREFIX, where Wine falls
# back on ~/.wine) would lose the runs it has in flight, each ending with status 1 and nothing
# printed. Its own prefix also keeps another suite out of the drive letters its tests map.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TESSALEAF_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH
      "The Wine prefix the Windows build's tests run in (made by the first run)")
  set(TESSALEAF_WINE_SERVER_MARK ${CMAKE_BINARY_DIR}/wine-server-started)
  add_test(NAME wine_server_start
           COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-server start
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${TESSALEAF_WINE_SERVER_MARK})
  add_test(NAME wine_server_stop
           COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-server stop
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${TESSALEAF_WINE_SERVER_MARK})
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 900)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
  set_property(TEST wine_server_start wine_server_stop APPEND PROPERTY ENVIRONMENT
               WINEPREFIX=${TESSALEAF_WINE_PREFIX})
endif()

# Call it after any set_tests_properties(... ENVIRONMENT ...) of the test, which would replace
# the prefix this adds.
function(tessaleaf_uses_wine_server test)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_server)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT WINEPREFIX=${TESSALEAF_WINE_PREFIX})
  endif()
endfunction()
