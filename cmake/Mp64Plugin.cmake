# The plug-in author's CMake functions, the same inside this project and from
# an installed SDK (find_package(mp64 CONFIG REQUIRED) includes this file).
#
#   mp64_add_plugin(<Name> <source>...)
#       A plug-in <Name>.mp64 carrying the framework (mp64::framework) and
#       exporting exactly the four entry points. Linux: hidden visibility and a
#       version script. Windows: a .def file, linked statically so that the DLL
#       imports only Windows system DLLs.
#
#   mp64_add_validation_test(<plugin target or .mp64 path> [NAME <test>] [SEED <n>]
#                            [ITERATIONS <n>] [TIMEOUT <seconds>] [EXCLUDE <check>...]
#                            [STRICT] [WITH <plugin>...])
#       A CTest test running `host-simulator validate` on the plug-in, every
#       check in a child process, with a JUnit report <test>.xml in the build
#       folder. Fails when any check fails or crashes; with STRICT also when
#       one warns (validate --strict). WITH: the plug-ins that share its host
#       (targets or paths), validated with it as one host loads them, in order.
#
#   mp64_add_scenario_test(<plugin target or .mp64 path> <scenario file> [NAME <test>]
#                          [REPORT [DATABASE <database>...]] [STRICT] [WITH <plugin>...])
#       A CTest test running `host-simulator run --scenario` on the plug-in
#       (and the WITH plug-ins after it, in one host, in that order),
#       from the scenario file's folder (so `replay` finds its logs beside it).
#       STRICT: any host problem fails it, at the step it came in (run --strict).
#       REPORT writes the run's page <test>.html in the build folder, its
#       frames decoded with the DATABASEs: each is converted at build time,
#       on the build machine, to the JSON export the tool reads (mp64-messages
#       --json), so the test needs no Python, also under Wine.
#
#   mp64_generate_messages(<target> <database> [CHANNEL <n>] [HEADER <name.h>]
#                          [MESSAGES <name>...] [SETTERS <signal>... | NO_SETTERS]
#                          [NO_GETTERS] [SKIP_UNSUPPORTED] [ENCODING <name>])
#       Generates, at build time, the message wrappers and signal descriptors
#       of a network database (mp64-messages, with python3-canmatrix) into a
#       header <database name>.h that <target>'s sources include. Every signal
#       gets a setter unless SETTERS names the only ones (or NO_SETTERS), and
#       a getter unless NO_GETTERS. A message the host's frame cannot carry
#       (over 8 bytes, a floating-point signal) fails the build with one line
#       naming it, unless SKIP_UNSUPPORTED leaves it out. A DBC or SYM file is
#       read as UTF-8 when it is valid UTF-8, else as Windows-1252; ENCODING
#       forces one (a Python codec name: latin-1, utf-8, cp1252, ...).
#
#   mp64_add_gtest(<test> <source>... [PLUGINS <plugin target>...])
#       A GoogleTest program <test> linking mp64::simulator (include
#       <mp64/simulator.h>; <mp64/gtest.h> has EXPECT_NO_HOST_PROBLEMS(host),
#       a test failing on any host problem), the framework's host tables with the simulator's
#       signal setter in com (generated setters encode frames with no plug-in
#       loaded) and gtest_main, and one CTest test per case, named
#       <test>.<Suite>.<Case> (ctest -R and the JUnit output name it); it is
#       built beside the plug-ins, so mp64::beside_program("<Name>.mp64") finds
#       them, and after PLUGINS. GoogleTest is built from Debian's sources
#       (/usr/src/googletest, package googletest) for the target platform; in
#       a Windows build the test runs under Wine (its cases listed under Wine
#       too, when ctest starts rather than at build time).
#
#   mp64_add_coverage(<plugin target>...)
#       Line coverage of the plug-ins' own sources from every test of the build.
#       In a build configured with -DMP64_COVERAGE=ON (a separate build folder;
#       native only) the plug-ins are compiled with --coverage and the target
#       `coverage` runs all the build's tests (ctest) and writes, with gcovr
#       (Debian package gcovr), one HTML report coverage/index.html in the build
#       folder and one summary line. Build first, then the target:
#         cmake --build <build> && cmake --build <build> --target coverage
#       Without MP64_COVERAGE, or in a Windows build, `coverage` says what to do.
#
# Both tests run mp64::host-simulator, or MP64_HOST_SIMULATOR when set (a path).
# In a cross build (Windows with MinGW-w64) they run it through the emulator
# (Wine) by themselves, whether it is a target or a path.
include_guard(GLOBAL)

set(MP64_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED MP64_EXPORTS_DIR)
  set(MP64_EXPORTS_DIR ${CMAKE_CURRENT_LIST_DIR})  # exports.map and exports.def beside this file
endif()
if(NOT DEFINED MP64_MESSAGES_GENERATOR)
  get_filename_component(MP64_MESSAGES_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../../../bin/mp64-messages ABSOLUTE)
endif()
# The generator's modules, beside it: a change to any of them generates the headers again.
get_filename_component(_mp64_generator_dir ${MP64_MESSAGES_GENERATOR} DIRECTORY)
file(GLOB MP64_MESSAGES_MODULES ${_mp64_generator_dir}/mp64_messages/*.py)
option(MP64_COVERAGE "Compile the plug-ins named to mp64_add_coverage with --coverage (native builds)" OFF)
set(MP64_HOST_SIMULATOR "" CACHE FILEPATH "host-simulator program for the test functions (default: mp64::host-simulator)")

# A module library <name>.mp64 with exactly the four exports, without the framework.
function(mp64_add_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".mp64"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # __FILE__ relative to the project: the built file names its sources, not the build machine.
  target_compile_options(${name} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(WIN32)
    target_sources(${name} PRIVATE ${MP64_EXPORTS_DIR}/exports.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE "-Wl,--version-script=${MP64_EXPORTS_DIR}/exports.map")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${MP64_EXPORTS_DIR}/exports.map)
    # Sanitizer runtimes live in the program that loads the plug-in.
    if(NOT MP64_SANITIZE AND NOT MP64_THREAD_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

function(mp64_add_plugin name)
  mp64_add_module(${name} ${ARGN})
  # Every object of the framework, the four exports among them, although nothing refers to them.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,mp64::framework>")
endfunction()

# The command that starts host-simulator, with the emulator first in a cross build.
function(_mp64_tool_command out)
  if(MP64_HOST_SIMULATOR)
    set(tool ${MP64_HOST_SIMULATOR})
  elseif(TARGET mp64::host-simulator)
    set(tool $<TARGET_FILE:mp64::host-simulator>)
  else()
    message(FATAL_ERROR "mp64: no host-simulator: find_package(mp64) or set MP64_HOST_SIMULATOR")
  endif()
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(tool ${CMAKE_CROSSCOMPILING_EMULATOR} ${tool})
  endif()
  set(${out} ${tool} PARENT_SCOPE)
endfunction()

function(_mp64_plugin_file plugin out_file out_stem)
  if(TARGET ${plugin})
    set(${out_file} $<TARGET_FILE:${plugin}> PARENT_SCOPE)
    set(${out_stem} ${plugin} PARENT_SCOPE)
  else()
    get_filename_component(path ${plugin} ABSOLUTE)
    get_filename_component(stem ${plugin} NAME_WE)
    set(${out_file} ${path} PARENT_SCOPE)
    set(${out_stem} ${stem} PARENT_SCOPE)
  endif()
endfunction()

# The files of the plug-ins named after WITH, in order.
function(_mp64_plugin_files out_files)
  set(files)
  foreach(plugin IN LISTS ARGN)
    _mp64_plugin_file(${plugin} file stem)
    list(APPEND files ${file})
  endforeach()
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()

function(mp64_add_validation_test plugin)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "STRICT" "NAME;SEED;ITERATIONS;TIMEOUT" "EXCLUDE;WITH")
  _mp64_plugin_file(${plugin} file stem)
  _mp64_plugin_files(others ${ARG_WITH})
  if(NOT ARG_NAME)
    set(ARG_NAME validate_${stem})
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
  if(ARG_STRICT)
    list(APPEND options --strict)
  endif()
  foreach(check IN LISTS ARG_EXCLUDE)
    list(APPEND options --exclude ${check})
  endforeach()
  _mp64_tool_command(tool)
  add_test(NAME ${ARG_NAME} COMMAND ${tool} validate ${file} ${others} ${options})
endfunction()

function(mp64_add_scenario_test plugin scenario)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "REPORT;STRICT" "NAME" "DATABASE;WITH")
  if(ARG_DATABASE AND NOT ARG_REPORT)
    message(FATAL_ERROR "mp64_add_scenario_test: DATABASE decodes the REPORT's frames; add REPORT")
  endif()
  _mp64_plugin_file(${plugin} file stem)
  _mp64_plugin_files(others ${ARG_WITH})
  get_filename_component(scenario ${scenario} ABSOLUTE)
  get_filename_component(scenario_dir ${scenario} DIRECTORY)
  get_filename_component(scenario_stem ${scenario} NAME_WE)
  if(NOT ARG_NAME)
    set(ARG_NAME scenario_${stem}_${scenario_stem})
  endif()
  set(report)
  if(ARG_REPORT)
    set(report --report ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.html)
    set(exports)
    foreach(database IN LISTS ARG_DATABASE)
      get_filename_component(database ${database} ABSOLUTE)
      get_filename_component(database_name ${database} NAME)
      set(export ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_databases/${database_name}.json)
      add_custom_command(OUTPUT ${export}
        COMMAND ${MP64_MESSAGES_GENERATOR} ${database} --json -o ${export}
        DEPENDS ${database} ${MP64_MESSAGES_GENERATOR} ${MP64_MESSAGES_MODULES}
        COMMENT "mp64-messages: ${database_name}.json for the page of ${ARG_NAME}"
        VERBATIM)
      list(APPEND exports ${export})
      list(APPEND report --database ${export})
    endforeach()
    if(exports)
      add_custom_target(${ARG_NAME}_databases ALL DEPENDS ${exports})
    endif()
  endif()
  set(strict)
  if(ARG_STRICT)
    set(strict --strict)
  endif()
  _mp64_tool_command(tool)
  add_test(NAME ${ARG_NAME} COMMAND ${tool} run ${file} ${others} --scenario ${scenario} ${report} ${strict}
           WORKING_DIRECTORY ${scenario_dir})
endfunction()

function(mp64_generate_messages target database)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "SKIP_UNSUPPORTED;NO_SETTERS;NO_GETTERS"
    "CHANNEL;HEADER;ENCODING"
    "MESSAGES;SETTERS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mp64_generate_messages: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if("SETTERS" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "mp64_generate_messages: SETTERS names signals; NO_SETTERS for none")
  endif()
  if(ARG_SETTERS AND ARG_NO_SETTERS)
    message(FATAL_ERROR "mp64_generate_messages: SETTERS or NO_SETTERS, not both")
  endif()
  get_filename_component(database ${database} ABSOLUTE)
  get_filename_component(stem ${database} NAME_WE)
  if(NOT ARG_HEADER)
    set(ARG_HEADER ${stem}.h)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
  set(header ${dir}/${ARG_HEADER})
  set(arguments ${database} -o ${header} --cmake)
  if(ARG_CHANNEL)
    list(APPEND arguments --channel ${ARG_CHANNEL})
  endif()
  foreach(message IN LISTS ARG_MESSAGES)
    list(APPEND arguments --message ${message})
  endforeach()
  foreach(signal IN LISTS ARG_SETTERS)
    list(APPEND arguments --setter ${signal})
  endforeach()
  if(ARG_NO_SETTERS)
    list(APPEND arguments --no-setters)
  endif()
  if(ARG_NO_GETTERS)
    list(APPEND arguments --no-getters)
  endif()
  if(ARG_SKIP_UNSUPPORTED)
    list(APPEND arguments --skip-unsupported)
  endif()
  if(ARG_ENCODING)
    list(APPEND arguments --encoding ${ARG_ENCODING})
  endif()
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${MP64_MESSAGES_GENERATOR} ${arguments}
    DEPENDS ${database} ${MP64_MESSAGES_GENERATOR} ${MP64_MESSAGES_MODULES}
    COMMENT "mp64-messages: ${ARG_HEADER} from ${database}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# GoogleTest for the platform being built for, from Debian's sources: a cross
# build cannot use the native libraries.
macro(_mp64_googletest)
  if(NOT TARGET GTest::gtest_main)
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
      message(FATAL_ERROR "mp64_add_gtest needs GoogleTest's sources in /usr/src/googletest "
                          "(Debian package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endmacro()

function(mp64_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PLUGINS")
  if(NOT ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mp64_add_gtest(${name} ...) needs at least one source file")
  endif()
  _mp64_googletest()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  # The test tables: com.set_can_signal_value is the simulator's signal setter.
  target_link_libraries(${name} PRIVATE mp64::simulator mp64::simulator_test_tables
    mp64::framework GTest::gtest_main)
  if(ARG_PLUGINS)
    add_dependencies(${name} ${ARG_PLUGINS})
  endif()
  _mp64_tool_command(tool)
  list(GET tool -1 simulator)
  include(GoogleTest)
  # Listed when ctest starts: a Windows program is only run under Wine, never while building.
  gtest_discover_tests(${name} TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "MP64_HOST_SIMULATOR=${simulator}")
endfunction()

# The Python package mp64 (mp64.Host and the python-can interface "mp64"): in an SDK,
# lib/python3/site-packages; MP64_PYTHONPATH is what PYTHONPATH needs for it.
#
#   mp64_add_pytest(<test> <file.py> [PLUGIN <plugin target or .mp64 path>] [ARGS <arg>...])
#       A CTest test running pytest on the file, from its folder, with PYTHONPATH
#       set for the package and MP64_PLUGIN naming the plug-in file. The package
#       runs a Windows plug-in with the SDK's host-simulator.exe under Wine by itself.
#       ARGS go to pytest as they are (for example -n 4 for pytest-xdist's workers).
if(NOT DEFINED MP64_PYTHONPATH)
  get_filename_component(MP64_PYTHONPATH ${CMAKE_CURRENT_LIST_DIR}/../../python3/site-packages ABSOLUTE)
endif()
if(EXISTS /usr/bin/python3)
  set(MP64_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with pytest and python-can, for mp64_add_pytest")
else()
  set(MP64_PYTHON python3 CACHE FILEPATH "Python with pytest and python-can, for mp64_add_pytest")
endif()

function(mp64_add_pytest name file)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "PLUGIN" "ARGS")
  get_filename_component(file ${file} ABSOLUTE)
  get_filename_component(dir ${file} DIRECTORY)
  set(env "PYTHONPATH=${MP64_PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1)
  if(ARG_PLUGIN)
    _mp64_plugin_file(${ARG_PLUGIN} plugin_file stem)
    list(APPEND env "MP64_PLUGIN=${plugin_file}")
  endif()
  # An installed SDK's package finds its own host-simulator; another one is named to it.
  if(TARGET mp64::host-simulator)
    get_target_property(imported mp64::host-simulator IMPORTED)
  endif()
  if(MP64_HOST_SIMULATOR OR NOT imported)
    _mp64_tool_command(tool)
    list(GET tool -1 simulator)
    list(APPEND env "MP64_HOST_SIMULATOR=${simulator}")
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND env "MP64_WINE_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
  endif()
  add_test(NAME ${name}
    COMMAND ${MP64_PYTHON} -m pytest -q -p no:cacheprovider ${ARG_ARGS} ${file}
    WORKING_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# Coverage of plug-ins: one report over all the build's tests, so a call names every plug-in.
function(mp64_add_coverage)
  if(NOT ARGN)
    message(FATAL_ERROR "mp64_add_coverage needs the plug-in targets to measure")
  endif()
  if(TARGET coverage)
    message(FATAL_ERROR "mp64_add_coverage: call it once, naming every plug-in (one report for all)")
  endif()
  foreach(plugin IN LISTS ARGN)
    if(NOT TARGET ${plugin})
      message(FATAL_ERROR "mp64_add_coverage: ${plugin} is not a target of this project")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING OR WIN32)
    add_custom_target(coverage
      COMMAND ${CMAKE_COMMAND} -E echo "coverage is measured in a native (Linux) build: configure one with -DMP64_COVERAGE=ON against the native SDK"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()
  if(NOT MP64_COVERAGE)
    add_custom_target(coverage
      COMMAND ${CMAKE_COMMAND} -E echo "coverage needs a build of its own: cmake -S ${CMAKE_SOURCE_DIR} -B <folder> -DMP64_COVERAGE=ON ... then cmake --build <folder> && cmake --build <folder> --target coverage"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()
  find_program(MP64_GCOVR gcovr)
  if(NOT MP64_GCOVR)
    message(FATAL_ERROR "mp64_add_coverage needs gcovr (Debian package gcovr)")
  endif()
  # The gcov of the compiler that built the plug-ins reads their notes (g++-12: gcov-12).
  string(REGEX MATCH "^[0-9]+" compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(MP64_GCOV NAMES gcov-${compiler_major} gcov)
  set(object_dirs)
  foreach(plugin IN LISTS ARGN)
    # Unoptimised, so that each line counts as written.
    target_compile_options(${plugin} PRIVATE --coverage -O0)
    target_link_options(${plugin} PRIVATE --coverage)
    get_target_property(binary_dir ${plugin} BINARY_DIR)
    list(APPEND object_dirs ${binary_dir}/CMakeFiles/${plugin}.dir)
  endforeach()
  add_custom_target(coverage
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            "-DOBJECT_DIRS=${object_dirs}" -DGCOVR=${MP64_GCOVR} -DGCOV=${MP64_GCOV}
            -DCTEST=${CMAKE_CTEST_COMMAND} "-DTITLE=${PROJECT_NAME}: ${ARGN}"
            -P ${MP64_CMAKE_DIR}/Mp64Coverage.cmake
    USES_TERMINAL VERBATIM)
endfunction()
