# tarnwick_test(NAME name SOURCES ... LIBS ...): one GoogleTest program, registered with CTest as one
# test, so that the peers a program starts (keyring, Dovecot, ...) are started once for all its cases.
# Tests live in a tests/ folder beside the code they test.
function(tarnwick_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tarnwick_warnings tarnwick_test_support GTest::gtest_main GTest::gmock ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # The engine's GLib and GMime calls must never be handed what they refuse: a critical there fails
  # the test instead of scrolling by in its output.
  file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(area MATCHES "^core(/|$)")
    list(APPEND environment "G_DEBUG=fatal-criticals")
  endif()
  if(TARNWICK_SANITIZE)
    list(APPEND environment "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/leaks.supp")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${environment}")
endfunction()

# tarnwick_benchmark(NAME name SOURCES ... LIBS ...): one benchmark program under bench/.
function(tarnwick_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE tarnwick_warnings tarnwick_test_support benchmark::benchmark ${B_LIBS})
  add_dependencies(benchmarks ${B_NAME})
endfunction()

# tarnwick_fuzz(NAME name SOURCES ... LIB lib... [SEEDS folder...]): a fuzz target over the readers of outside
# text of one area, built with -DTARNWICK_FUZZ=ON: libFuzzer under clang, else the mutation driver of
# tests/support (with TARNWICK_SANITIZE for GCC). Run it over the area's fixtures.
# A target with SEEDS is also built without TARNWICK_FUZZ (with the mutation driver) and registered as the
# test name_seeds, which runs it briefly over its seed folders on every `make test`.
option(TARNWICK_FUZZ "Build the fuzz targets" OFF)
function(tarnwick_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIB;SEEDS" ${ARGN})
  if(NOT TARNWICK_FUZZ AND NOT F_SEEDS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIB} tarnwick_warnings)
  set(libfuzzer OFF)
  if(TARNWICK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(libfuzzer ON)
    foreach(lib ${F_LIB})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/FuzzDriver.cpp)
  endif()
  if(F_SEEDS)
    set(seeds)
    foreach(folder ${F_SEEDS})
      list(APPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    endforeach()
    if(libfuzzer)
      # libFuzzer adds what it finds to its first folder: a scratch one, so the seeds stay as they are.
      set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
      file(MAKE_DIRECTORY ${scratch})
      add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} -runs=20000 -max_total_time=60 ${scratch} ${seeds})
    else()
      add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} -runs=2000 ${seeds})
    endif()
    set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS fuzz)
  endif()
endfunction()
