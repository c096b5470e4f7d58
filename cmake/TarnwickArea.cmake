# tarnwick_area(NAME lib [PUBLIC ...] [PRIVATE ...] [TEST_LIBS ...]): the static library of one core area
# from every .cpp file of its folder, and its test program from tests/*Test.cpp when there are any.
# Sources are globbed so that work on different files of an area never collides in this file.
function(tarnwick_area)
  cmake_parse_arguments(A "" "NAME" "PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${A_NAME} STATIC ${sources})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/core)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE} tarnwick_warnings)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  if(tests)
    string(REPLACE "tarnwick_" "" short ${A_NAME})
    tarnwick_test(NAME ${short}_tests SOURCES ${tests} LIBS ${A_NAME} ${A_TEST_LIBS})
  endif()
endfunction()
