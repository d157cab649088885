# One static library per source folder; every .cpp in the folder belongs to it.
function(ko_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test program per tests/<folder>/*_test.cpp file, each test registered with CTest. A nested
# folder names its programs with '_' for '/' (components/e2e -> components_e2e_<file>).
function(ko_tests folder)
  cmake_parse_arguments(ARG "" "ENV" "DEPS" ${ARGN})
  string(REPLACE "/" "_" _prefix "${folder}")
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/support/*.cpp)
  # The folder's support sources are compiled once and linked into each of its tests.
  set(_support_lib)
  if(_support)
    set(_support_lib ${_prefix}_test_support)
    add_library(${_support_lib} OBJECT ${_support})
    target_link_libraries(${_support_lib} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_include_directories(${_support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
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
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${_prefix}_${_n})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE ${_support_lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "KO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${_more})
  endforeach()
endfunction()
