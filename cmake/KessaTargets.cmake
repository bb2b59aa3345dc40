# Helpers that turn folders of sources into targets, so adding a file never needs a CMake edit.

# kessa_library(name folder [EXCLUDE subfolder...]): a library of every .cpp under folder, leaving
# out the named subfolders (libraries of their own). Static, except in sanitizer builds: there
# about forty test programs would each hold their own copy of the instrumented core, some 15 GB.
function(kessa_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${folder}/${excluded}/")
  endforeach()
  add_library(${name} ${KESSA_LIBRARY_TYPE} ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
endfunction()

# kessa_test_folders(root): one test program per folder under root that holds *Test.cpp files,
# named after the folder's path (tests/KessaCore/client -> KessaCore_client_tests).
function(kessa_test_folders root)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${root}/*Test.cpp")
  set(folders "")
  foreach(source IN LISTS test_sources)
    get_filename_component(folder "${source}" DIRECTORY)
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(RELATIVE_PATH relative "${root}" "${folder}")
    string(REPLACE "/" "_" name "${relative}")
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*Test.cpp")
    add_executable(${name}_tests ${sources})
    target_link_libraries(${name}_tests PRIVATE KessaTestSupport GTest::gtest_main GTest::gmock)
    # Ten minutes: a few tests write 131,072 files, which a busy disk can take minutes to do.
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        TIMEOUT 600
        ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endforeach()
endfunction()
