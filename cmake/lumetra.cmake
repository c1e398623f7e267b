# Shared build rules: strict warnings and the optional sanitizer apply to our own targets only.

function(lumetra_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 at -O3 warns inside libstdc++'s own code: -Wrestrict on string concatenation (GCC bug
  # 105329) and -Wmaybe-uninitialized on strings moved through std::expected, false positives that
  # stop the Release build. They stay warnings there; remove this with the move to g++ 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
                           $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=maybe-uninitialized>)
  endif()
  if(LUMETRA_SANITIZER)
    target_compile_options(${target} PRIVATE -fsanitize=${LUMETRA_SANITIZER} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${LUMETRA_SANITIZER})
  endif()
endfunction()

# A library built from every src/<module>/*.cpp below `dir`; tests/ folders are left out.
# Headers are included as "<module>/<file>.hpp".
function(lumetra_library target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}-empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${target} STATIC ${sources})
  add_library(lumetra::${target} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${dir}/src)
  lumetra_strict(${target})
endfunction()

# Unit tests of one library: each src/<module>/tests/ folder becomes the executable
# <library>-<module>-tests. A folder with its own CMakeLists.txt defines its tests itself
# (for suites that need a service, a sanitizer or a second executable).
function(lumetra_module_tests library dir)
  if(NOT LUMETRA_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_dirs LIST_DIRECTORIES true ${dir}/src/*/tests)
  foreach(test_dir ${test_dirs})
    get_filename_component(module_dir ${test_dir} DIRECTORY)
    get_filename_component(module ${module_dir} NAME)
    if(EXISTS ${test_dir}/CMakeLists.txt)
      add_subdirectory(${test_dir} ${CMAKE_CURRENT_BINARY_DIR}/tests/${module})
      continue()
    endif()
    file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    if(NOT test_sources)
      continue()
    endif()
    lumetra_unit_test(${library}-${module}-tests ${library} ${test_sources})
  endforeach()
endfunction()

# One gtest executable labelled "unit", linked to `library`.
function(lumetra_unit_test name library)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  lumetra_strict(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()
