# The target `coverage` of mp64_add_coverage: clears the counts, runs every test
# of the build, and has gcovr write the HTML report and print one summary line.
# cmake -DBUILD_DIR= -DSOURCE_DIR= -DOBJECT_DIRS= -DGCOVR= -DGCOV= -DCTEST= -DTITLE= -P Mp64Coverage.cmake
cmake_minimum_required(VERSION 3.25)

foreach(dir IN LISTS OBJECT_DIRS)
  file(GLOB_RECURSE counts ${dir}/*.gcda)
  if(counts)
    file(REMOVE ${counts})
  endif()
endforeach()

execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --output-on-failure
  RESULT_VARIABLE tests_result)

set(out ${BUILD_DIR}/coverage)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
# Only the project's own sources: not the generated headers of the build folder.
string(REGEX REPLACE "([][+.*()^$?|\\\\{}])" "\\\\\\1" build_pattern "${BUILD_DIR}/")
set(gcovr_command ${GCOVR} --root ${SOURCE_DIR} --exclude "${build_pattern}"
  --html-details ${out}/index.html --html-title "${TITLE}" --json-summary ${out}/summary.json)
if(GCOV)
  list(APPEND gcovr_command --gcov-executable ${GCOV})
endif()
execute_process(COMMAND ${gcovr_command} ${OBJECT_DIRS}
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE gcovr_result)
if(NOT gcovr_result EQUAL 0 OR NOT EXISTS ${out}/summary.json)
  message(FATAL_ERROR "coverage: gcovr failed (${gcovr_result})")
endif()

file(READ ${out}/summary.json summary)
# A share as a percentage with one decimal, rounded (gcovr's own is a binary float).
function(percent covered total out)
  if(total EQUAL 0)
    set(${out} "-" PARENT_SCOPE)
    return()
  endif()
  math(EXPR tenths "(${covered} * 2000 + ${total}) / (2 * ${total})")
  math(EXPR whole "${tenths} / 10")
  math(EXPR tenth "${tenths} % 10")
  set(${out} "${whole}.${tenth}" PARENT_SCOPE)
endfunction()
string(JSON lines_covered GET "${summary}" line_covered)
string(JSON lines_total GET "${summary}" line_total)
string(JSON functions_covered GET "${summary}" function_covered)
string(JSON functions_total GET "${summary}" function_total)
percent(${lines_covered} ${lines_total} line_percent)
percent(${functions_covered} ${functions_total} function_percent)
set(line "coverage: lines ${line_percent}% (${lines_covered} of ${lines_total}), functions ${function_percent}% (${functions_covered} of ${functions_total}): ${out}/index.html")
file(WRITE ${out}/summary.txt "${line}\n")
message("${line}")
if(NOT tests_result EQUAL 0)
  message(FATAL_ERROR "coverage: some tests failed (above); the report counts what ran")
endif()
