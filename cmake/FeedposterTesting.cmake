include(GoogleTest)

# feedposter_add_test(NAME SOURCES... LIBS libs... [TIMEOUT seconds] [LABELS labels...])
# One GoogleTest executable; every TEST is its own CTest case. Each case is
# labelled with the folder of the test (url, json, e2e, ...), so
# `ctest -L url` runs one layer; LABELS adds more.
function(feedposter_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  feedposter_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FEEDPOSTER_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FEEDPOSTER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(labels ${folder} ${ARG_LABELS})
  list(REMOVE_DUPLICATES labels)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()
