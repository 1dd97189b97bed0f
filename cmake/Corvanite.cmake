# Project code is built with warnings as errors; third-party headers are system headers.
add_library(cv_warnings INTERFACE)
target_compile_options(cv_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Warnings are errors with the project's compiler; clang (fuzzing) only reports them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(cv_warnings INTERFACE -Werror)
endif()

# Test code is built for compile speed: the libraries under test keep the build type's
# optimisation, test programs and their fixtures take CORVANITE_TEST_OPT (about a fifth
# less compiler time than -O3). Sanitizer builds already set their own level.
function(cv_test_code target)
  if(CORVANITE_TEST_OPT AND NOT CORVANITE_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${CORVANITE_TEST_OPT})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ 12 at -O1 reports coroutine frames as freed by a mismatched delete, falsely.
      target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
    endif()
    # A test fixture library then takes the precompiled header built at these flags.
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(reuse STREQUAL "cv_pch")
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM cv_pch_test)
    endif()
  endif()
endfunction()

# The heavy third-party headers are precompiled once, by two carrier targets, and every
# project unit reuses the result. GCC accepts a precompiled header only when the flags match,
# so the carriers link what the libraries and tests link; clang (fuzzing) parses as before.
set(CV_PCH OFF)
if(CORVANITE_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CV_PCH ON)
  set(_cv_pch_deps cv_asio Boost::json fmt::fmt spdlog::spdlog tomlplusplus::tomlplusplus tl::expected cv_warnings)
  add_library(cv_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(cv_pch PRIVATE ${_cv_pch_deps})
  target_precompile_headers(cv_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.hpp)
  if(CORVANITE_BUILD_TESTS)
    add_library(cv_pch_test STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(cv_pch_test PRIVATE ${_cv_pch_deps} GTest::gtest)
    target_precompile_headers(cv_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch_test.hpp)
    # Test units are compiled at the test optimisation: so is their header, or GCC would give
    # the header's inline functions the other level.
    cv_test_code(cv_pch_test)
  endif()
endif()

# cv_use_pch(TARGET [TEST]): the target's units start from the shared precompiled header.
function(cv_use_pch target)
  cmake_parse_arguments(A "TEST" "" "" ${ARGN})
  if(NOT CV_PCH)
    return()
  endif()
  if(A_TEST)
    target_precompile_headers(${target} REUSE_FROM cv_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM cv_pch)
  endif()
endfunction()

# cv_unity_groups(TARGET BATCH): the target's sources split into units of about BATCH files, as
# many units as the files fill (a remainder of under half a batch joins the others) and equal
# in size, so no unit of one or two files parses the shared headers for little code.
function(cv_unity_groups target batch)
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH srcs n)
  math(EXPR units "(${n} + ${batch} / 2) / ${batch}")
  if(units LESS 1)
    set(units 1)
  endif()
  set(i 0)
  foreach(src IN LISTS srcs)
    math(EXPR group "${i} * ${units} / ${n}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${group}")
    math(EXPR i "${i} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# cv_unity(TARGET): with CORVANITE_UNITY_LIBS the target's sources are compiled a batch to a
# unit, so the headers they share are parsed and their templates instantiated once per unit:
# names at file scope (also in anonymous namespaces) must be unique across the target, so a
# file keeps its helpers in a namespace named after it. A source with its own compile
# definitions stays a unit of its own.
function(cv_unity target)
  if(CORVANITE_UNITY_LIBS)
    cv_unity_groups(${target} ${CORVANITE_UNITY_BATCH})
    # Files included into one unit count as headers to g++, which then warns about their
    # anonymous-namespace types in templates: a warning meant for real headers only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# cv_library(NAME DIRS dir... FLAT_DIRS dir... FILES file... DEPS target...)
# A library made of every .cpp below DIRS, directly inside FLAT_DIRS, and the FILES
# that exist (all relative to the source root).
function(cv_library name)
  cmake_parse_arguments(A "" "" "DIRS;FLAT_DIRS;FILES;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  foreach(d IN LISTS A_FLAT_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  foreach(f IN LISTS A_FILES)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${f})
    list(APPEND srcs ${s})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE cv_warnings)
    cv_use_pch(${name})
    cv_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# cv_test(AREA DEPS target... EXCLUDE file...)
# With CORVANITE_UNITY_TESTS the folder's files are compiled about CORVANITE_UNITY_TEST_BATCH
# (12) to a unit (cv_unity_groups), so the headers they share are parsed once per unit instead
# of once per file: names at file scope (also in anonymous namespaces) must be unique across
# the folder: a file keeps its helpers in a
# namespace named after it (tests/binance). A folder that cannot be kept so is listed in
# CV_TEST_SEPARATE_UNITS (tests/CMakeLists.txt).
# One GoogleTest program per folder tests/AREA, every .cpp in it but the EXCLUDE files
# (relative to tests/AREA), which a DEPS library already holds.
function(cv_test area)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  foreach(f IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/tests/${area}/${f})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${area} ${srcs})
  if(CORVANITE_UNITY_TESTS AND NOT area IN_LIST CV_TEST_SEPARATE_UNITS)
    cv_unity_groups(test_${area} ${CORVANITE_UNITY_TEST_BATCH})
    # Files included into one unit count as headers to g++, which then warns about their
    # anonymous-namespace types in templates: a warning meant for real headers only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(test_${area} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(NOT area IN_LIST CV_TEST_BUILD_TYPE_OPT)
    cv_test_code(test_${area})
  endif()
  target_link_libraries(test_${area} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main cv_warnings)
  if(NOT area IN_LIST CV_TEST_BUILD_TYPE_OPT)
    cv_use_pch(test_${area} TEST)
  endif()
  if(CORVANITE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # libstdc++'s <regex> and std::function internals warn falsely under the instrumentation.
    target_compile_options(test_${area} PRIVATE -Wno-maybe-uninitialized)
  endif()
  gtest_discover_tests(test_${area}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 300)
  cv_discovered_env(test_${area} "CORVANITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "CORVANITE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# cv_discovered_env(TARGET [VAR=VALUE...]): the environment of the tests discovered in TARGET, with
# the sanitizer runtimes' options in a sanitizer build. Set by a script CTest reads after the
# discovery: gtest_discover_tests keeps only the first item of a list-valued property.
function(cv_discovered_env target)
  set(props "")
  if(ARGN)
    string(APPEND props " ENVIRONMENT [==[${ARGN}]==]")
  endif()
  if(CV_SANITIZER_TEST_ENV)
    string(APPEND props " ENVIRONMENT_MODIFICATION [==[${CV_SANITIZER_TEST_ENV}]==]")
  endif()
  if(NOT props)
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_env.cmake)
  file(WRITE ${script} "if(NOT \"\${${target}_TESTS}\" STREQUAL \"\")\n"
                       "  set_tests_properties(\${${target}_TESTS} PROPERTIES${props})\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# cv_bench(NAME DEPS target...) from bench/NAME.cpp
function(cv_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_SOURCE_DIR}/bench/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main cv_warnings)
  cv_use_pch(bench_${name})
endfunction()
