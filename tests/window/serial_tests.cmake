# Read by ctest once the window suites have listed their tests.
# The test of an idle window's processor time runs alone: beside the other
# window tests its budget would measure their load as much as the window's.
foreach(nimbrel_test IN LISTS window_programs_TESTS)
  if(nimbrel_test MATCHES "^([a-z]+:)?WindowTest\\.AnIdleWindowSleepsUntilAReplyWakesIt$")
    set_tests_properties(${nimbrel_test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
