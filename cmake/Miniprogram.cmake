# add_miniprogram(<Name> <sources>...): a plug-in <Name>.mp64 carrying the framework.
# Linux: hidden visibility plus a version script leave exactly the four exports.
# Windows: dllexport plus a .def file, linked statically so that the DLL imports
# only Windows system DLLs.
set(MP64_FRAMEWORK_DIR ${CMAKE_CURRENT_LIST_DIR}/../framework)

function(mp64_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".mp64"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE project_warnings)
  if(WIN32)
    target_sources(${name} PRIVATE ${MP64_FRAMEWORK_DIR}/exports.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE "-Wl,--version-script=${MP64_FRAMEWORK_DIR}/exports.map")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${MP64_FRAMEWORK_DIR}/exports.map)
    # Sanitizer runtimes live in the program that loads the plug-in.
    if(NOT MP64_SANITIZE AND NOT MP64_THREAD_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

function(add_miniprogram name)
  mp64_module(${name} ${ARGN} $<TARGET_OBJECTS:framework>)
  target_link_libraries(${name} PRIVATE framework_headers)
endfunction()
