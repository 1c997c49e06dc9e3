# mp64_add_validation_test(<plugin target or .mp64 path>
#                          [NAME <test name>] [SEED <n>] [ITERATIONS <n>] [TIMEOUT <seconds>]
#                          [EXCLUDE <check>...])
#
# Adds a CTest test that runs `host-simulator validate` on a plug-in, every
# check in a child process, and writes a JUnit report beside the build
# (<test name>.xml). The test fails when any check fails or crashes.
#
# In this project the host-simulator target is used; in your own project set
# MP64_HOST_SIMULATOR to the path of the host-simulator program (for a Windows
# build, host-simulator.exe; CTest then runs it through the emulator).
include_guard(GLOBAL)

set(MP64_HOST_SIMULATOR "" CACHE FILEPATH "host-simulator program used by mp64_add_validation_test")

function(mp64_add_validation_test plugin)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;SEED;ITERATIONS;TIMEOUT" "EXCLUDE")
  if(TARGET ${plugin})
    set(file $<TARGET_FILE:${plugin}>)
    set(default_name validate_${plugin})
  else()
    set(file ${plugin})
    get_filename_component(stem ${plugin} NAME_WE)
    set(default_name validate_${stem})
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${default_name})
  endif()
  if(NOT ARG_SEED)
    set(ARG_SEED 1)
  endif()
  set(options --seed ${ARG_SEED} --junit ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.xml)
  if(ARG_ITERATIONS)
    list(APPEND options --iterations ${ARG_ITERATIONS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND options --timeout ${ARG_TIMEOUT})
  endif()
  foreach(check IN LISTS ARG_EXCLUDE)
    list(APPEND options --exclude ${check})
  endforeach()
  if(TARGET host-simulator)
    set(tool host-simulator)
  elseif(MP64_HOST_SIMULATOR)
    set(tool ${MP64_HOST_SIMULATOR})
  else()
    message(FATAL_ERROR "mp64_add_validation_test: set MP64_HOST_SIMULATOR to the host-simulator program")
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${tool} validate ${file} ${options})
endfunction()
