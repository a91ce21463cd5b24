# velto_library(<target> [DEPS <targets>...] [EXCLUDE <files>...])
#   One library per folder: every .cpp of the folder except *_test.cpp,
#   *_main.cpp and the files named in EXCLUDE (which the folder builds into
#   targets of its own). Tests beside the code (*_test.cpp) form
#   <target>_test, which links the library, its deps and GoogleTest.
function(velto_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_main.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(mains)
    list(REMOVE_ITEM sources ${mains})
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    # Listing a program's tests is a start of it, which on a busy machine
    # takes longer than the 5 s CMake allows by default. A test's waits for
    # events end shortly before its limit (plat::TestWaitLimit). The limit
    # holds the longest test's work at eight times the cores (a judge
    # oracle's: some 17 s on an idle core, 95 s at six and a half times),
    # and the sanitizers' builds do the same work several times slower.
    if(VELTO_SANITIZE OR VELTO_TSAN)
      set(limit 900)
    else()
      set(limit 300)
    endif()
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS unit TIMEOUT ${limit} ENVIRONMENT VELTO_TEST_TIMEOUT=${limit})
  endif()
endfunction()
