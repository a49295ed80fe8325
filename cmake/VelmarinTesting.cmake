# velmarin_fuzz_coverage(<target>)
# In the sanitizer tree (clang), compiles a library that fuzz targets link with libFuzzer's
# coverage feedback; the sanitizer runtime alone serves the programs that link it too.
function(velmarin_fuzz_coverage target)
  if(VELMARIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# velmarin_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [ENVIRONMENT <VAR=value...>]
#                   [TIMEOUT <seconds>] [LABELS <labels...>])
# Builds a Qt Test executable and registers it with CTest, headless and in a UTF-8 locale.
function(velmarin_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8;${ARG_ENVIRONMENT}")
endfunction()

# velmarin_add_fuzz_test(<name> SOURCES <files...> LIBRARIES <targets...> [ARGS <fuzzer flags...>]
#                        [TIMEOUT <seconds>] [CORPUS <folder>])
# A libFuzzer target <name>er, built with clang only (the sanitizer tree), registered as the test
# <name>: 20 s from the committed seeds in fuzz/corpus beside the caller (or CORPUS, for a second
# target in the same folder). New inputs and artifacts go to the build tree, so the seeds stay
# as they are.
function(velmarin_add_fuzz_test name)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;CORPUS" "SOURCES;LIBRARIES;ARGS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  endif()
  add_executable(${name}er ${ARG_SOURCES})
  target_link_libraries(${name}er PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${name}er PRIVATE -fsanitize=fuzzer)
  target_link_options(${name}er PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work}/corpus)
  add_test(NAME ${name}
           COMMAND ${name}er -max_total_time=20 -timeout=30 ${ARG_ARGS} -artifact_prefix=${work}/
                   ${work}/corpus ${ARG_CORPUS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8")
endfunction()
