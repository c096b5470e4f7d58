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

# tarnwick_fuzz(NAME name SOURCES ... LIB lib... SEEDS folder...): a fuzz target over one reader of
# outside text, seeded from fixtures (folders relative to the area's own). It defines
# LLVMFuzzerTestOneInput and fails by aborting.
# Every build registers the test name_seeds. In a normal build (GCC or clang, with or without
# TARNWICK_SANITIZE) the target links the seed runner of tests/support, and the test runs it once over
# every seed: `make test` shows that the seeds still pass. With TARNWICK_FUZZ (clang, see `make fuzz`)
# the target is libFuzzer's, and the test fuzzes it for TARNWICK_FUZZ_SECONDS from its seeds.
add_custom_target(fuzz_targets)
find_program(TARNWICK_SYMBOLIZER NAMES llvm-symbolizer HINTS /usr/lib/llvm-16/bin)
function(tarnwick_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIB;SEEDS" ${ARGN})
  if(NOT F_SEEDS)
    message(FATAL_ERROR "tarnwick_fuzz(${F_NAME}): a fuzz target needs its SEEDS")
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIB} tarnwick_warnings)
  add_dependencies(fuzz_targets ${F_NAME})
  set(seeds)
  foreach(folder ${F_SEEDS})
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE seed)
    list(APPEND seeds ${seed})
  endforeach()
  if(TARNWICK_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to its first folder: a scratch one, so the seeds stay as they are.
    # A finding is written beside it as name-crash-<hash> (or -timeout-, -leak-, -oom-).
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME ${F_NAME}_seeds
             COMMAND ${F_NAME} -max_total_time=${TARNWICK_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-
                     ${scratch} ${seeds})
    math(EXPR limit "${TARNWICK_FUZZ_SECONDS} + 300")
    # Whole allocation stacks (the slow unwinder): the fast one stops at the first library built without
    # frame pointers (GLib's g_realloc), and a suppression naming a frame past it would never match.
    set_tests_properties(${F_NAME}_seeds PROPERTIES TIMEOUT ${limit} ENVIRONMENT
      "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/leaks.supp;UBSAN_OPTIONS=print_stacktrace=1;ASAN_SYMBOLIZER_PATH=${TARNWICK_SYMBOLIZER}")
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/SeedRunner.cpp)
    add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} ${seeds})
    if(TARNWICK_SANITIZE)
      set_tests_properties(${F_NAME}_seeds PROPERTIES ENVIRONMENT
        "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/leaks.supp")
    endif()
  endif()
  set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS fuzz)
endfunction()
