# Helpers shared by the folder CMakeLists.

set(TARNWICK_WARNINGS -Wall -Wextra)
if(TARNWICK_WERROR)
  list(APPEND TARNWICK_WARNINGS -Werror)
endif()
list(APPEND TARNWICK_WARNINGS -Wno-unused-parameter)

# tarnwick_library(NAME name [DEPS ...]): a static library of every .cpp below the
# calling folder, with the source root on the include path.
function(tarnwick_library)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${A_NAME} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# tarnwick_test(NAME name SOURCES ... LIBS ... [LABELS ...]): a GoogleTest executable
# registered with CTest; LABELS marks suites that need a display (gl), start servers or
# clients (net) or exercise threads (threads).
function(tarnwick_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${TARNWICK_WARNINGS})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${A_NAME} PRIVATE
    TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARNWICK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TARNWICK_THREAD_SUITES ${A_NAME})
  endif()
  set(props ENVIRONMENT "TCP_NODELAY=1")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# tarnwick_bench(NAME name SOURCES ... LIBS ...): a Google Benchmark executable.
function(tarnwick_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${TARNWICK_WARNINGS})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()
