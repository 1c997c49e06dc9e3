# Warnings as errors for the project's own targets (not for third-party code).
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnon-virtual-dtor -Wconversion -Wsign-conversion
  -Werror)
