# tarnwick_test(NAME name SOURCES ... LIBS ...): one GoogleTest program, registered with CTest as one
# test, so that the peers a program starts (keyring, Dovecot, ...) are started once for all its cases.
# Tests live in a tests/ folder beside the code they test.
function(tarnwick_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tarnwick_warnings tarnwick_test_support GTest::gtest_main GTest::gmock ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")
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

# tarnwick_fuzz(NAME name SOURCES ... LIB lib): a fuzz target over the readers of outside text of one
# area, built with -DTARNWICK_FUZZ=ON: libFuzzer under clang, else the mutation driver of tests/support
# (with TARNWICK_SANITIZE for GCC). Run it over the area's fixtures; a crash becomes a fixture and a test.
option(TARNWICK_FUZZ "Build the fuzz targets" OFF)
function(tarnwick_fuzz)
  cmake_parse_arguments(F "" "NAME;LIB" "SOURCES" ${ARGN})
  if(NOT TARNWICK_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIB} tarnwick_warnings)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${F_LIB} PRIVATE -fsanitize=fuzzer-no-link)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/FuzzDriver.cpp)
  endif()
endfunction()
