# Read by ctest once the suites have listed their tests. ctest starts the tests
# of highest COST first, but a fresh build directory has no times of its own:
# a long test drawn last would then hold up the whole pass on its own. The
# window tests cost 100 (about a minute each); these take as long or longer in
# at least one of the three passes, mostly in child processes and servers.
set(nimbrel_slow_tests
  ImportQueueing.AThousandLinksAllEndWithOnlyAFewRunningAtOnce 200
  ArchiveImport.TwentyThousandEntriesAreTakenOneMoreIsRefused 150
  Maintenance.EveryFormatKeepsTheContentItsExtensionNames 140
  ImportFileBytes.AwkwardInputGetsItsAnswerAndLeavesNothingHalfDone 110
  CardArtImageTest.ShowsThePixelsOfThePanelsShapes 100
  RealLinkDownload.LinksBecomeFilesWithSidecarsOrOneReadableError 90
  FourLibraries/SearchDifferential.* 80
  CrashSafety.* 80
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
