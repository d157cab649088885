# How the project's targets are made; docs/DESIGN.md ("How the build is arranged") says why.

# The targets built as unity builds when KO_UNITY is on: those whose files can share one
# translation unit. A folder whose files define the same file-local name twice, or where one file's
# using-declaration meets another's name, stays off the list (engine/storage, engine/expressions,
# engine/sql, tests/core, tests/storage, tests/expressions, tests/sql today). A new folder joins it
# once its unity build compiles.
set(KO_UNITY_TARGETS platform_rtl platform_db engine_core engine_components rebuild_verify
    rtl_tests db_tests components_tests components_e2e_tests sql_e2e_tests rebuild_tests stress_tests
    CACHE STRING "Targets built as unity builds when KO_UNITY is on")

function(_ko_unity target)
  if(KO_UNITY AND target IN_LIST KO_UNITY_TARGETS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KO_UNITY_BATCH})
  endif()
endfunction()

# One static library per source folder; every .cpp in the folder belongs to it. With KO_BUILD_FUZZ
# the libraries carry libFuzzer's coverage instrumentation (the fuzz targets link them; the test
# programs, which link them too, get the sanitizer runtime's empty coverage hooks).
function(ko_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(KO_BUILD_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  _ko_unity(${name})
endfunction()

# The headers every test file includes, compiled once per test program.
set(KO_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cstdint> <filesystem>
    <functional> <map> <memory> <optional> <set> <string> <string_view> <vector>)

# One test program per tests/<folder>: every *_test.cpp of the folder, named <folder>_tests ('_'
# for '/': components/e2e -> components_e2e_tests). CTest still lists each test on its own and runs
# it in a process of its own (gtest_discover_tests), so a test sees no state another test left.
# QT: the program also uses Qt Widgets (see ko_qt_pch).
function(ko_tests folder)
  cmake_parse_arguments(ARG "QT" "ENV" "DEPS" ${ARGN})
  string(REPLACE "/" "_" _prefix "${folder}")
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/support/*.cpp)
  # A folder whose tests are still to come makes no program.
  if(NOT _tests)
    return()
  endif()
  # The folder's support sources are an object library of their own: a neighbouring folder's
  # program may link them too (sql/e2e links sql_test_support).
  set(_support_lib)
  if(_support)
    set(_support_lib ${_prefix}_test_support)
    add_library(${_support_lib} OBJECT ${_support})
    target_link_libraries(${_support_lib} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_include_directories(${_support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_precompile_headers(${_support_lib} PRIVATE ${KO_TEST_PCH_HEADERS})
    add_dependencies(${_support_lib} data_schema_header)
  endif()
  # ENV "NAME=value": one more variable of the tests' environment (a single value: the discovery
  # script would split a list).
  set(_more)
  if(ARG_ENV)
    string(FIND "${ARG_ENV}" "=" _at)
    string(SUBSTRING "${ARG_ENV}" 0 ${_at} _name)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${ARG_ENV}" ${_at} -1 _value)
    set(_more ENVIRONMENT_MODIFICATION "${_name}=set:${_value}")
  endif()
  set(_exe ${_prefix}_tests)
  add_executable(${_exe} ${_tests})
  target_link_libraries(${_exe} PRIVATE ${_support_lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_precompile_headers(${_exe} PRIVATE ${KO_TEST_PCH_HEADERS})
  if(ARG_QT)
    ko_qt_pch(${_exe})
  endif()
  _ko_unity(${_exe})
  # Test sources may include the table definitions the build generates (data/CMakeLists.txt).
  add_dependencies(${_exe} data_schema_header)
  gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${_more})
endfunction()

# Gives one source file of a test program a definition of its own, e.g. the path of a helper
# program it starts, and builds that helper first:
#   ko_test_definitions(core_tests cursor_editing_process_test.cpp KO_X="..." DEPENDS helper)
# The source is named relative to the calling CMakeLists.txt. Such a file is compiled on its own,
# outside the unity batches, so the definition reaches it alone.
function(ko_test_definitions target source)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(_src ${source} ABSOLUTE)
  set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} APPEND PROPERTY
    COMPILE_DEFINITIONS ${ARG_UNPARSED_ARGUMENTS})
  set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()

# Precompiles the Qt headers for a target that uses Qt Widgets (the selector's libraries, program
# and test programs): ko_qt_pch(<target>). Needs find_package(Qt6 ... Widgets) first; links
# Qt6::Widgets. On a test program made by ko_tests the Qt headers join the GoogleTest ones in
# the same precompiled header (ko_tests(<folder> QT ...) does this).
set(KO_QT_PCH_HEADERS <QtWidgets/QtWidgets> <algorithm> <functional> <map> <memory> <optional>
    <string> <vector>)
function(ko_qt_pch target)
  if(NOT TARGET Qt6::Widgets)
    message(FATAL_ERROR "ko_qt_pch(${target}): Qt6 Widgets was not found")
  endif()
  target_link_libraries(${target} PRIVATE Qt6::Widgets)
  target_precompile_headers(${target} PRIVATE ${KO_QT_PCH_HEADERS})
endfunction()
