# The time tests once more in real time zones. Wine takes the Windows time zone from the
# host's TZ, so under Wine a zone is chosen per run; TESSALEAF_TEST_ZONE tells the test which.
# On Windows itself TZ would not move the system's zone, so these runs are for Wine only.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET time_tests)
  foreach(zone Europe/Paris America/New_York Australia/Adelaide Asia/Kolkata)
    string(REPLACE "/" "_" label ${zone})
    add_test(NAME time_tests_zone_${label}
             COMMAND time_tests --gtest_filter=WindowsTimeZoneTest.*)
    set_tests_properties(time_tests_zone_${label} PROPERTIES
                         ENVIRONMENT "TZ=${zone};TESSALEAF_TEST_ZONE=${zone}"
                         TIMEOUT 600)
    tessaleaf_uses_wine_server(time_tests_zone_${label})
  endforeach()
endif()

# A time typed for the restore program is read with the offset in force on its date: its test
# runs in the same zones, under Wine and natively on Linux, where TZ moves the process's zone.
if(TARGET restore_tests AND (NOT WIN32 OR CMAKE_CROSSCOMPILING))
  foreach(zone Europe/Paris America/New_York Australia/Adelaide Asia/Kolkata)
    string(REPLACE "/" "_" label ${zone})
    add_test(NAME restore_tests_zone_${label}
             COMMAND restore_tests --gtest_filter=TypedTimeZoneTest.*)
    set_tests_properties(restore_tests_zone_${label} PROPERTIES
                         ENVIRONMENT "TZ=${zone};TESSALEAF_TEST_ZONE=${zone}"
                         TIMEOUT 600)
    tessaleaf_uses_wine_server(restore_tests_zone_${label})
  endforeach()
endif()
