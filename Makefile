# The two set-up commands of the README. Everything else is CMake's job.
JOBS ?= $(shell nproc)
# Most tests wait on child processes, so run at least four at once even on small machines.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && n=4; echo $$n)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
# A race fails the run at its first report; the suppressions cover only
# libraries this project does not build. The other options of both runtimes
# only trade their memory for processor time, and every check stays:
# - ThreadSanitizer clears the shadow of blocks up to 256 KiB (1 MiB of
#   shadow) in place when they are allocated or freed, rather than mapping it
#   afresh: each fresh mapping costs a flush on every processor, and a
#   window's frames allocate and free such blocks by the thousand.
# - AddressSanitizer keeps freed pages instead of handing them back to the
#   system every few seconds, which a test's process, gone within seconds,
#   has no use for. It holds freed blocks back from reuse up to 64 MiB
#   rather than 256 (a use after free is still caught while less than that
#   has been freed since): a fifth fewer page faults and a fifth less kernel
#   time, which a virtual machine makes dear.
TSAN_OPTIONS_FOR_TESTS = halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp \
  clear_shadow_mmap_threshold=1048576
ASAN_OPTIONS_FOR_TESTS = detect_leaks=1:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=64
# Mesa's software OpenGL draws with a thread per core unless told otherwise.
# With a test already running on every core those threads only hand the work
# to each other: drawing on the calling thread saves about a third of a window
# test's processor time.
GL_ENV_FOR_TESTS = LP_NUM_THREADS=0
# Left out of the ThreadSanitizer pass: end-to-end cases with no threads of
# their own that take minutes instrumented (and, among the batched ones,
# those tests/CMakeLists.txt names). The differential search tests compare
# thousands of queries with their plain statements on one thread, and the
# interface records' parser reads its pages on one; the cases that rewrite a
# sound of every format and measure media against the tools spend their
# time in ffmpeg's processes, over rewrite threads the other trim and
# levelling cases run.
# Of the window cases, the pass keeps one for each thread of the program's
# that meets the interface: the audio output and its decoder (the transport
# bar), import and conversion jobs and their polling (dropped files), a link
# import's stages, a download, the font worker (new characters), the idle
# wake-up, request workers writing and the reload their reply starts (detail
# edits), and the file manager's launcher failing (show in files). The other
# window cases test what is drawn and how keys and clicks move it (the
# spinner while Normalize all runs, what a user types, drops and drags among
# them), over the same threads; the archive import's thread and the merge pool run in the
# settings and core suites. The widget gallery, whose cases all test drawing
# and input alone, is not even built for this pass, and of the window's units
# it runs only those that meet the program's threads (tests/window/CMakeLists.txt).
TSAN_SKIPPED_TESTS = ^tsan:(FourLibraries/SearchDifferential\.$\
|SearchDifferentialOneLetter\.$\
|InterfaceRecords\.APageReadFromItsText$\
|Maintenance\.EveryFormatKeeps$\
|MeasureMedia\.DurationAndWaveformEqual$\
|SpinnerFramesWindowTest\.WhileNormalizeAll$\
|UserInputWindowTest\.WhatAUserTypes$\
|(BackdropWindowTest|CardArtImageTest|CardsWindowTest|DragOutWindowTest|SettingsWindowTest|SettingsCardsWindowTest)\.$\
|EveryScriptWindowTest\.NamesIn$\
|ConverterWindowTest\.(AFailedDeletion|AnAligned|AnUnreachableSites|AnExpandedRow|AtTheNarrowestWindow|AtTheSmallestWindow|ChosenFiles|ConvertWithout)$\
|DetailWindowTest\.(ARefusedSave|AnEndHandleDragged|ATrimIsPreviewed|ATrimKilledWithItsFileInPlace|ATrimOfASoundWithoutItsFile|CharactersPastTheBasicPlane|DeletingFrom|TheMenuStays|TheTrimHandles)$\
|ImportWindowTest\.(FilesChosen|TheOverlayShows|WithoutAFileDialog)$\
|LibraryWindowTest\.(AListThatCannot|ANarrowWindow|AnEmptyCategory|ASearchThatMatches|EscapeAfterSeveralSearches|KeysMove|OnAnEmptyLibrary|TheDurationFilter)$\
|WindowTest\.(ALibraryThatCannot|ClassicLayout|ScreenshotMode|ScriptRuns|ThePlayingScene|TheSidebarLists))

# Left out of the AddressSanitizer pass: the differential search tests,
# which compare thousands of queries with their plain statements (the other
# search cases run the same code there), and the real link download, whose
# time is in yt-dlp's processes. The plain pass runs them all.
ASAN_SKIPPED_TESTS = ^asan:(FourLibraries/SearchDifferential\.|SearchDifferentialOneLetter\.$\
|RealLinkDownload\.LinksBecomeFiles)

ALL_DIR ?= build-all

.PHONY: run test deps configure build build-asan build-tsan pass pass-asan pass-tsan passes

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_WINDOW_PROGRAM_TESTS=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_TSAN=ON -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_GALLERY=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)

# The window needs the program alone: the tests, tools and benchmarks wait for make test.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target nimbrel
	@bash scripts/install-deps.sh --run
	@bash scripts/run.sh $(BUILD_DIR)

test: build build-asan build-tsan
	@$(MAKE) --no-print-directory passes

# The three trees' tests in one ctest pass, with the environment of both
# sanitizers (each reads only its own): ctest starts the longest tests of all
# three first and keeps every core busy to the end, instead of ending each
# tree's pass on its longest tests. The sanitizer trees name their tests
# "asan:..." and "tsan:...". The tones the tests have ffmpeg make are kept in
# one folder for the three trees, so each is made once a pass, not thrice.
passes:
	@mkdir -p $(ALL_DIR)
	@printf 'subdirs("%s")\n' $(abspath $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)) > $(ALL_DIR)/CTestTestfile.cmake
	cd $(ALL_DIR) && $(GL_ENV_FOR_TESTS) NIMBREL_TEST_MEDIA_DIR=$(abspath $(ALL_DIR))/test-media ASAN_OPTIONS=$(ASAN_OPTIONS_FOR_TESTS) TSAN_OPTIONS="$(TSAN_OPTIONS_FOR_TESTS)" \
	  ctest --output-on-failure -j $(TEST_JOBS) -E '$(TSAN_SKIPPED_TESTS)|$(ASAN_SKIPPED_TESTS)'

# One test pass over one tree already built.
pass:
	cd $(BUILD_DIR) && $(GL_ENV_FOR_TESTS) ctest --output-on-failure -j $(TEST_JOBS)
pass-asan:
	cd $(ASAN_DIR) && $(GL_ENV_FOR_TESTS) ASAN_OPTIONS=$(ASAN_OPTIONS_FOR_TESTS) ctest --output-on-failure -j $(TEST_JOBS) -E '$(ASAN_SKIPPED_TESTS)'
pass-tsan:
	cd $(TSAN_DIR) && $(GL_ENV_FOR_TESTS) TSAN_OPTIONS="$(TSAN_OPTIONS_FOR_TESTS)" ctest --output-on-failure -j $(TEST_JOBS) -E '$(TSAN_SKIPPED_TESTS)'
