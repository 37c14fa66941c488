# Fails when a source file of the program is longer than LIMIT lines, and
# names each such file: a file that long holds more than one concern, and is
# split by concern before it grows further.
#   cmake -DSOURCE_DIR=<tree> -DLIMIT=<lines> -P source_lines.cmake
if(NOT SOURCE_DIR OR NOT LIMIT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DLIMIT=<lines> -P source_lines.cmake")
endif()

set(checked 0)
set(too_long "")
foreach(folder app core platform base)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.c")
  foreach(source IN LISTS sources)
    # The lines are the newlines: what taking them out shortens the text by.
    file(READ "${source}" text)
    string(LENGTH "${text}" with)
    string(REPLACE "\n" "" text "${text}")
    string(LENGTH "${text}" without)
    math(EXPR count "${with} - ${without}")
    math(EXPR checked "${checked} + 1")
    if(count GREATER LIMIT)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(APPEND too_long "\n  ${name}: ${count} lines")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "No source file found under app/, core/, platform/ or base/ of ${SOURCE_DIR}")
endif()
if(too_long)
  message(FATAL_ERROR "Source files longer than ${LIMIT} lines (split each by concern):${too_long}")
endif()
message(STATUS "${checked} source files, none longer than ${LIMIT} lines")
