# Run by ctest, through the small file each test executable's folder writes,
# before a pass: lists the executable's tests and hands them to ctest in
# batches, several tests to a process. Starting a test's process costs more
# than most of the tests themselves under the sanitizers (loading and
# relocating the instrumented libraries, the leak check at exit), and one
# process per test spent about a fifth of the three passes' processor time on
# starts alone.
#
# The tests are dealt out over the batches in turn, so the tests of one slow
# suite land in different batches and the batches take about as long as each
# other. The known long tests, and those that look at their whole process,
# still run alone under their own names.
#
# Set by the including file:
#   nimbrel_executable   the test executable
#   nimbrel_name         its name, which names the batches and the list of tests
#   nimbrel_prefix       put before every test's name: which build the test is of
#   nimbrel_per_batch    how many tests a batch holds at most
#   nimbrel_batch_cost   each batch's COST: where ctest starts it on a first pass
#   nimbrel_timeout      ctest's limit for each of its tests and batches
#   nimbrel_ctest_file   where the tests' lines are kept between passes
#   nimbrel_only         when not empty, the only tests of the executable run
#   nimbrel_left_out     tests of the executable this tree does not run

if(NOT EXISTS "${nimbrel_executable}")
  add_test("${nimbrel_name}_NOT_BUILT" "${nimbrel_name}_NOT_BUILT")
  return()
endif()

# The list is made again only when the executable, or what decides the
# batches (the including file's settings among it), is newer than it.
set(nimbrel_batch_inputs "${nimbrel_executable}" "${CMAKE_PARENT_LIST_FILE}" "${CMAKE_CURRENT_LIST_FILE}"
    "${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake")
set(nimbrel_batch_stale FALSE)
foreach(nimbrel_input IN LISTS nimbrel_batch_inputs)
  if(NOT EXISTS "${nimbrel_ctest_file}" OR NOT "${nimbrel_ctest_file}" IS_NEWER_THAN "${nimbrel_input}")
    set(nimbrel_batch_stale TRUE)
  endif()
endforeach()

if(nimbrel_batch_stale)
  include("${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake")
  get_filename_component(nimbrel_working_dir "${nimbrel_executable}" DIRECTORY)
  execute_process(COMMAND "${nimbrel_executable}" --gtest_list_tests
                  WORKING_DIRECTORY "${nimbrel_working_dir}" TIMEOUT 60
                  OUTPUT_VARIABLE nimbrel_listing RESULT_VARIABLE nimbrel_result)
  if(NOT nimbrel_result EQUAL 0)
    message(FATAL_ERROR "${nimbrel_executable} could not list its tests (${nimbrel_result}):\n${nimbrel_listing}")
  endif()

  # "Suite." starts a suite; each of its tests follows on a line of its own,
  # indented, with a comment after the name for parameterised ones.
  set(nimbrel_all)
  string(REPLACE "\n" ";" nimbrel_lines "${nimbrel_listing}")
  foreach(nimbrel_line IN LISTS nimbrel_lines)
    if(nimbrel_line MATCHES "^([^ ]+)\\.( .*)?$")
      set(nimbrel_suite "${CMAKE_MATCH_1}")
    elseif(nimbrel_line MATCHES "^  ([^ ]+)" AND DEFINED nimbrel_suite)
      list(APPEND nimbrel_all "${nimbrel_suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # Patterns as the lists write them, "Suite.Test" or "Suite.*", as regular expressions.
  function(nimbrel_pattern_regex pattern out)
    string(REPLACE "." "\\." regex "^${pattern}$")
    string(REPLACE "\\.*" "\\..*" regex "${regex}")
    set(${out} "${regex}" PARENT_SCOPE)
  endfunction()

  set(nimbrel_lines "")
  set(nimbrel_names)
  set(nimbrel_rest)
  if(nimbrel_only)
    set(nimbrel_kept)
    foreach(nimbrel_test IN LISTS nimbrel_all)
      foreach(nimbrel_pattern IN LISTS nimbrel_only)
        nimbrel_pattern_regex("${nimbrel_pattern}" nimbrel_regex)
        if(nimbrel_test MATCHES "${nimbrel_regex}")
          list(APPEND nimbrel_kept "${nimbrel_test}")
          break()
        endif()
      endforeach()
    endforeach()
    set(nimbrel_all ${nimbrel_kept})
  endif()

  if(nimbrel_left_out)
    set(nimbrel_kept)
    foreach(nimbrel_test IN LISTS nimbrel_all)
      set(nimbrel_out FALSE)
      foreach(nimbrel_pattern IN LISTS nimbrel_left_out)
        nimbrel_pattern_regex("${nimbrel_pattern}" nimbrel_regex)
        if(nimbrel_test MATCHES "${nimbrel_regex}")
          set(nimbrel_out TRUE)
          break()
        endif()
      endforeach()
      if(NOT nimbrel_out)
        list(APPEND nimbrel_kept "${nimbrel_test}")
      endif()
    endforeach()
    set(nimbrel_all ${nimbrel_kept})
  endif()

  foreach(nimbrel_test IN LISTS nimbrel_all)
    set(nimbrel_cost "")
    set(nimbrel_pairs ${nimbrel_slow_tests})
    while(nimbrel_pairs AND nimbrel_cost STREQUAL "")
      list(POP_FRONT nimbrel_pairs nimbrel_pattern nimbrel_pair_cost)
      nimbrel_pattern_regex("${nimbrel_pattern}" nimbrel_regex)
      if(nimbrel_test MATCHES "${nimbrel_regex}")
        set(nimbrel_cost ${nimbrel_pair_cost})
      endif()
    endwhile()
    foreach(nimbrel_pattern IN LISTS nimbrel_lone_tests)
      nimbrel_pattern_regex("${nimbrel_pattern}" nimbrel_regex)
      if(nimbrel_cost STREQUAL "" AND nimbrel_test MATCHES "${nimbrel_regex}")
        set(nimbrel_cost ${nimbrel_batch_cost})
      endif()
    endforeach()
    if(nimbrel_cost STREQUAL "")
      list(APPEND nimbrel_rest "${nimbrel_test}")
      continue()
    endif()
    # Alone, as one test: a skipped test shows as skipped.
    set(nimbrel_lone_name "${nimbrel_prefix}${nimbrel_test}")
    string(APPEND nimbrel_lines
      "add_test([==[${nimbrel_lone_name}]==] [==[${nimbrel_executable}]==] [==[--gtest_filter=${nimbrel_test}]==])\n"
      "set_tests_properties([==[${nimbrel_lone_name}]==] PROPERTIES WORKING_DIRECTORY [==[${nimbrel_working_dir}]==]"
      " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] TIMEOUT ${nimbrel_timeout} COST ${nimbrel_cost})\n")
    list(APPEND nimbrel_names "${nimbrel_lone_name}")
  endforeach()

  # A batch passes when every test in it passed or was skipped; a failure
  # fails it and its output names the test.
  list(LENGTH nimbrel_rest nimbrel_count)
  if(nimbrel_count GREATER 0)
    math(EXPR nimbrel_batches "(${nimbrel_count} + ${nimbrel_per_batch} - 1) / ${nimbrel_per_batch}")
    math(EXPR nimbrel_last "${nimbrel_batches} - 1")
    foreach(nimbrel_b RANGE ${nimbrel_last})
      set(nimbrel_batch_${nimbrel_b} "")
    endforeach()
    set(nimbrel_i 0)
    foreach(nimbrel_test IN LISTS nimbrel_rest)
      math(EXPR nimbrel_b "${nimbrel_i} % ${nimbrel_batches}")
      if(nimbrel_batch_${nimbrel_b} STREQUAL "")
        set(nimbrel_batch_${nimbrel_b} "${nimbrel_test}")
      else()
        string(APPEND nimbrel_batch_${nimbrel_b} ":${nimbrel_test}")
      endif()
      math(EXPR nimbrel_i "${nimbrel_i} + 1")
    endforeach()
    string(LENGTH "${nimbrel_batches}" nimbrel_width)
    foreach(nimbrel_b RANGE ${nimbrel_last})
      math(EXPR nimbrel_number "${nimbrel_b} + 1")
      string(LENGTH "${nimbrel_number}" nimbrel_digits)
      math(EXPR nimbrel_pad "${nimbrel_width} - ${nimbrel_digits}")
      string(REPEAT "0" ${nimbrel_pad} nimbrel_zeros)
      set(nimbrel_batch_name "${nimbrel_prefix}${nimbrel_name} batch ${nimbrel_zeros}${nimbrel_number} of ${nimbrel_batches}")
      string(APPEND nimbrel_lines
        "add_test([==[${nimbrel_batch_name}]==] [==[${nimbrel_executable}]==]"
        " [==[--gtest_filter=${nimbrel_batch_${nimbrel_b}}]==])\n"
        "set_tests_properties([==[${nimbrel_batch_name}]==] PROPERTIES WORKING_DIRECTORY [==[${nimbrel_working_dir}]==]"
        " TIMEOUT ${nimbrel_timeout} COST ${nimbrel_batch_cost})\n")
      list(APPEND nimbrel_names "${nimbrel_batch_name}")
    endforeach()
  endif()
  string(APPEND nimbrel_lines "set(${nimbrel_name}_TESTS [==[${nimbrel_names}]==])\n")
  file(WRITE "${nimbrel_ctest_file}" "${nimbrel_lines}")
endif()

include("${nimbrel_ctest_file}")
