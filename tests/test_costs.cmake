# Read by batch_tests.cmake when a pass lists its tests. ctest starts the tests
# of highest COST first, but a fresh build directory has no times of its own:
# a long test drawn last would then hold up the whole pass on its own. The
# ThreadSanitizer tree's window tests cost 100 (about half a minute each,
# under a full load); the costs below follow the times of these tests in the
# ThreadSanitizer pass, the longest of the three (mostly spent in child
# processes, servers and the file system, or in thousands of instrumented
# queries). Each of them runs in a process of its own, as the batches would
# only carry it late. The batches themselves, and the other trees' window
# tests, cost what tests/CMakeLists.txt gives them by tree.
set(nimbrel_slow_tests
  ArchiveImport.TwentyThousandEntriesAreTakenOneMoreIsRefused 250
  Maintenance.EveryFormatKeepsTheContentItsExtensionNames 220
  ImportQueueing.AThousandLinksAllEndWithOnlyAFewRunningAtOnce 200
  RealLinkDownload.LinksBecomeFilesWithSidecarsOrOneReadableError 120
  MeasureMedia.DurationAndWaveformEqualTheTools 90
  ImportFileBytes.AwkwardInputGetsItsAnswerAndLeavesNothingHalfDone 80
  FourLibraries/SearchDifferential.* 80
  CrashSafety.* 80
  RealLinkImport.* 70
  RealLinkDownload.TwoDownloadsOfOneTitleGetTwoNames 70
  Answers/ResolveScriptTest.* 60
  SearchDifferentialOneLetter.* 60
  InterfaceRecords.APageReadFromItsTextIsWhatTheParserMakesOfIt 50)

# Tests that look at the state of the whole process (its heaps, its threads)
# and so need one of their own. Those that fork a child which then opens a
# library need it too: threads an earlier test of the batch left still
# ending may hold a lock at the fork, which the child then waits for forever
# (or, where the test waits for them first, a batch's worker that lives as
# long as the process holds it up for the whole of its time limit).
set(nimbrel_lone_tests
  ReadyFreedMemory.*
  SharedLibrary.*
  SharedLibraryLinkedAsATrimsFile.*
  LibraryStart.AFolderThatCannotBeWrittenOrAFullDiskIsNamed
  LibraryDb.AnotherProgramsFileWithALogAndNoSharedMemoryIsRefusedWithNothingMadeBesideIt
  LibraryOpen.ALibraryInRollbackModeWithAJournalLeftByAKilledWriterOpensWithItsCommittedChanges
  ExportLibrary.ASoundTrimmedWhileTheExportRunsKeepsItsRowAndFileTogether
  ExportLibrary.ATrimKilledWithItsFileInPlaceIsBackedUpAsItsRowTellsAndPutBackWhole
  ExportLibrary.AChangeLeftPartWayThatCannotBePutRightRefusesABackupAndAReplacementInWords
  Maintenance.ASoundFileThisUserMayNotReadIsNamed
  ChangeConditions.*
  ReplaceLibraryDb.TwoProcessesReplacingAtOnceLeaveOneWholeLibrary
  ReplaceLibraryDb.WithoutSecondNamesAnExportAndAReplacementDuringAnotherProgramsSwapKeepRowsWithTheirAudio
  ReplaceLibraryDb.ANameTakenOverByAReplacementKilledMidwayEndsWithOneLibraryAndItsOwnAudio)
