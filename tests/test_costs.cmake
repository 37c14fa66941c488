# Read by ctest once the suites have listed their tests. ctest starts the tests
# of highest COST first, but a fresh build directory has no times of its own:
# a long test drawn last would then hold up the whole pass on its own. The
# window tests cost 100 (about a minute each); the costs below follow the
# times of these tests in the ThreadSanitizer pass, the longest of the three
# (mostly spent in child processes, servers and the file system).
set(nimbrel_slow_tests
  ArchiveImport.TwentyThousandEntriesAreTakenOneMoreIsRefused 250
  Maintenance.EveryFormatKeepsTheContentItsExtensionNames 220
  ImportQueueing.AThousandLinksAllEndWithOnlyAFewRunningAtOnce 200
  RealLinkDownload.LinksBecomeFilesWithSidecarsOrOneReadableError 120
  MeasureMedia.DurationAndWaveformEqualTheTools 90
  CardArtImageTest.ShowsThePixelsOfThePanelsShapes 90
  ImportFileBytes.AwkwardInputGetsItsAnswerAndLeavesNothingHalfDone 80
  FourLibraries/SearchDifferential.* 80
  CrashSafety.* 80
  RealLinkImport.* 70
  RealLinkDownload.TwoDownloadsOfOneTitleGetTwoNames 70
  Answers/ResolveScriptTest.* 60)
set(nimbrel_listed_tests ${core_tests_TESTS} ${app_tests_TESTS} ${audio_tests_TESTS} ${window_units_TESTS})
while(nimbrel_slow_tests)
  list(POP_FRONT nimbrel_slow_tests nimbrel_pattern nimbrel_cost)
  string(REPLACE "." "\\." nimbrel_pattern "^${nimbrel_pattern}$")
  string(REPLACE "\\.*" ".*" nimbrel_pattern "${nimbrel_pattern}")
  foreach(nimbrel_test IN LISTS nimbrel_listed_tests)
    if(nimbrel_test MATCHES "${nimbrel_pattern}")
      set_tests_properties(${nimbrel_test} PROPERTIES COST ${nimbrel_cost})
    endif()
  endforeach()
endwhile()

# The test of an idle window's processor time runs alone: beside the other
# window tests its budget would measure their load as much as the window's.
foreach(nimbrel_test IN LISTS window_programs_TESTS)
  if(nimbrel_test STREQUAL "WindowTest.AnIdleWindowSleepsUntilAReplyWakesIt")
    set_tests_properties(${nimbrel_test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
