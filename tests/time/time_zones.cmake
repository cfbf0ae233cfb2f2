# Tests once more in real time zones, one run per zone, TESSALEAF_TEST_ZONE telling the test
# which. Wine takes the Windows time zone from the host's TZ, and on Linux TZ moves the zone of
# the process itself; on Windows itself TZ would not move the system's zone, so there are no
# such runs there.
function(tessaleaf_add_zone_runs target filter)
  foreach(zone Europe/Paris America/New_York Australia/Adelaide Asia/Kolkata)
    string(REPLACE "/" "_" label ${zone})
    add_test(NAME ${target}_zone_${label} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}_zone_${label} PROPERTIES
                         ENVIRONMENT "TZ=${zone};TESSALEAF_TEST_ZONE=${zone}"
                         TIMEOUT 600)
    tessaleaf_uses_wine_server(${target}_zone_${label})
  endforeach()
endfunction()

# The Windows offsets of the run's start time and of any moment asked about (Linux reads its
# zone through the C library, whose tests set TZ themselves).
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET time_tests)
  tessaleaf_add_zone_runs(time_tests WindowsTimeZoneTest.*)
endif()

# A time typed for the restore program is read with the offset in force on its date.
if(TARGET restore_tests AND (NOT WIN32 OR CMAKE_CROSSCOMPILING))
  tessaleaf_add_zone_runs(restore_tests TypedTimeZoneTest.*)
endif()
