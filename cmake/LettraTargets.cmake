# Helpers that keep the layering honest.
#
# Engine libraries hold logic only: they may link Qt Core, Gui, Network, Concurrent and DBus,
# never Qt Widgets. UI libraries hold screens. `lettra_check_layering()` walks every engine
# library's link closure at configure time and fails when Qt Widgets shows up in it.

set_property(GLOBAL PROPERTY LETTRA_ENGINE_TARGETS "")
set_property(GLOBAL PROPERTY LETTRA_TEST_TARGETS "")

# Test programs' own code keeps the build's optimisation: built at -Og the account tests crash (a
# token refresh outlives the test's world), at -O2 they pass. Their objects carry
# no debug info, as the programs are linked without it (see lettra_add_test), except in sanitizer
# builds and with LETTRA_TEST_DEBUG_INFO=ON.
set(LETTRA_TEST_COMPILE_OPTIONS "")
if(NOT LETTRA_SANITIZE AND NOT LETTRA_TEST_DEBUG_INFO)
  list(APPEND LETTRA_TEST_COMPILE_OPTIONS -g0)
endif()

# Collects the sources below DIR. Folders named `ui` hold widget code and are left to the
# UI library of the same area (see lettra_collect_ui_sources).
function(lettra_collect_engine_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  list(FILTER _all EXCLUDE REGEX "/ui/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

function(lettra_collect_ui_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  list(FILTER _all INCLUDE REGEX "/ui/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

function(lettra_engine_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY LETTRA_ENGINE_TARGETS ${name})
  lettra_unity_build(${name})
endfunction()

function(lettra_ui_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC Qt6::Widgets ${ARG_LIBS})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  lettra_unity_build(${name})
endfunction()

function(_lettra_link_closure target out)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    if(TARGET ${_t})
      get_target_property(_aliased ${_t} ALIASED_TARGET)
      if(_aliased)
        list(APPEND _todo ${_aliased})
        continue()
      endif()
      get_target_property(_libs ${_t} INTERFACE_LINK_LIBRARIES)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(_direct ${_t} LINK_LIBRARIES)
        if(_direct)
          list(APPEND _libs ${_direct})
        endif()
      endif()
      foreach(_l IN LISTS _libs)
        if(_l AND NOT _l MATCHES "^\\$<")
          list(APPEND _todo ${_l})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

function(lettra_check_layering)
  get_property(_engines GLOBAL PROPERTY LETTRA_ENGINE_TARGETS)
  foreach(_e IN LISTS _engines)
    _lettra_link_closure(${_e} _closure)
    foreach(_l IN LISTS _closure)
      if(_l MATCHES "Widgets" OR _l MATCHES "_ui$")
        message(FATAL_ERROR "Engine library '${_e}' links '${_l}': engine code must not depend on widgets.")
      endif()
    endforeach()
  endforeach()
endfunction()

# Test programs are grouped: the tests of one group (by area and link set) are compiled into one
# executable `lettra_tests_<group>` with one shared main (tests/support/lettra_test_main.cpp),
# whose first argument names the test to run. Each test stays its own CTest test, in its own
# process, with its own name, labels, timeout and environment:
#   lettra_add_test(tst_x GROUP engine SOURCES tst_x.cpp LIBS lettra_engine lettra_test_support
#                   [INCLUDES dir...] [DEFINITIONS X=1...] [DEPENDS target...] [LABELS ...] [TIMEOUT s])
# A grouped test file registers itself with LETTRA_TEST_MAIN(tst_x, TestClass) (or the GUILESS,
# APPLESS and CUSTOM variants of tests/support/lettra_test_main.h) instead of QTEST_MAIN. The
# group's executable links the union of its tests' LIBS and is made by lettra_add_test_groups().
# Sources listed by several tests of a group are compiled once; helpers shared across groups
# are small static libraries (e.g. tests/entry's lettra_test_entry_world).
# Without GROUP a test keeps a program of its own with Qt's QTEST_MAIN.
#
# With LETTRA_UNITY_BUILD (cmake/LettraUnity.cmake) the files of a group are compiled in batches
# of LETTRA_TEST_UNITY_BATCH (one translation unit each), so the precompiled header and the engine
# headers the tests share are read once per batch. A file that cannot share a batch gets
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt with the reason.
set(LETTRA_TEST_UNITY_BATCH 4 CACHE STRING "Test files per unity batch")
set_property(GLOBAL PROPERTY LETTRA_TEST_GROUPS "")

function(_lettra_test_program target)
  target_link_libraries(${target} PRIVATE Qt6::Test)
  target_compile_options(${target} PRIVATE ${LETTRA_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_TARGETS ${target})
  # Test programs link the whole engine; with its debug info each is over 100 MB, so they are
  # linked without it (engine objects keep theirs for the client; the tests' own objects are
  # compiled without it, tests/CMakeLists.txt). Sanitizer builds keep it for their reports'
  # line numbers; LETTRA_TEST_DEBUG_INFO=ON keeps it for debugging a test.
  if(NOT LETTRA_SANITIZE AND NOT LETTRA_TEST_DEBUG_INFO)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# A test executable from its sources, libraries, include folders, definitions and the targets it
# needs built first (a single test's program or a group's).
function(_lettra_test_executable exe sources libs includes definitions depends)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${libs})
  target_include_directories(${exe} PRIVATE ${includes})
  target_compile_definitions(${exe} PRIVATE ${definitions})
  if(depends)
    add_dependencies(${exe} ${depends})
  endif()
  _lettra_test_program(${exe})
endfunction()

function(lettra_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;GROUP" "SOURCES;LIBS;LABELS;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  if(ARG_GROUP)
    set(_exe lettra_tests_${ARG_GROUP})
    set(_sources "")
    foreach(_s IN LISTS ARG_SOURCES)
      get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND _sources ${_abs})
    endforeach()
    set(_includes "")
    foreach(_i IN LISTS ARG_INCLUDES)
      get_filename_component(_abs ${_i} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND _includes ${_abs})
    endforeach()
    get_property(_groups GLOBAL PROPERTY LETTRA_TEST_GROUPS)
    if(NOT ARG_GROUP IN_LIST _groups)
      set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_GROUPS ${ARG_GROUP})
    endif()
    foreach(_kind SOURCES LIBS INCLUDES DEFINITIONS DEPENDS)
      set(_values ${ARG_${_kind}})
      if(_kind STREQUAL "SOURCES")
        set(_values ${_sources})
      elseif(_kind STREQUAL "INCLUDES")
        set(_values ${_includes})
      endif()
      set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_GROUP_${ARG_GROUP}_${_kind} ${_values})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_GROUP_${ARG_GROUP}_TESTS ${name})
    add_test(NAME ${name} COMMAND ${_exe} ${name})
  else()
    _lettra_test_executable(${name} "${ARG_SOURCES}" "${ARG_LIBS}" "${ARG_INCLUDES}" "${ARG_DEFINITIONS}" "${ARG_DEPENDS}")
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false;LETTRA_TEST_MODE=1")
  # Labels pick groups of tests: `ctest -L walk`.
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# A test of the client in an X session of its own (label `x11`): the group `x11`, with the
# application's entry point and the session harness (tests/x11/x11_client.h) compiled in. It
# starts Xvfb and openbox itself; where they cannot start it exits with 77, which CTest counts
# as skipped.
function(lettra_add_x11_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  lettra_add_test(${name} GROUP x11
    SOURCES ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/app/main.cpp ${CMAKE_SOURCE_DIR}/tests/x11/x11_client.cpp
    LIBS lettra_host lettra_ui lettra_addon_ui lettra_test_support Qt6::DBus ${ARG_LIBS}
    INCLUDES ${CMAKE_SOURCE_DIR}/app ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/tests/x11
    DEFINITIONS ${ARG_DEFINITIONS}
    DEPENDS ${ARG_DEPENDS}
    LABELS x11
    TIMEOUT ${ARG_TIMEOUT})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# A static library of test helpers shared by tests of several groups (a test world), compiled
# once, like the tests' own files.
function(lettra_add_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LETTRA_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_TARGETS ${name})
endfunction()

# Makes one executable per test group (call once, after every lettra_add_test).
function(lettra_add_test_groups)
  get_property(_groups GLOBAL PROPERTY LETTRA_TEST_GROUPS)
  foreach(_group IN LISTS _groups)
    foreach(_kind SOURCES LIBS INCLUDES DEFINITIONS DEPENDS TESTS)
      get_property(_${_kind} GLOBAL PROPERTY LETTRA_TEST_GROUP_${_group}_${_kind})
      list(REMOVE_DUPLICATES _${_kind})
    endforeach()
    set(_exe lettra_tests_${_group})
    _lettra_test_executable(${_exe} "${_SOURCES}" "lettra_test_main;${_LIBS}" "${_INCLUDES}" "${_DEFINITIONS}" "${_DEPENDS}")
    lettra_unity_build(${_exe})
    # Test files are heavier than library files: smaller batches keep the build parallel.
    set_target_properties(${_exe} PROPERTIES UNITY_BUILD_BATCH_SIZE ${LETTRA_TEST_UNITY_BATCH})
    # `cmake --build build --target tst_x` still builds what the test runs.
    foreach(_test IN LISTS _TESTS)
      if(NOT TARGET ${_test})
        add_custom_target(${_test})
        add_dependencies(${_test} ${_exe})
      endif()
    endforeach()
  endforeach()
endfunction()

# Include layering: app/core includes neither app/features nor app/data, app/providers does not
# include app/features (cmake/check_include_layering.cmake). Checked again on every build in
# which a file of those folders changed; the engine library waits for the check.
function(lettra_add_include_layering_check engine_target)
  set(_script ${CMAKE_SOURCE_DIR}/cmake/check_include_layering.cmake)
  set(_stamp ${CMAKE_BINARY_DIR}/include_layering.stamp)
  file(GLOB_RECURSE _watched CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/app/core/*.h ${CMAKE_SOURCE_DIR}/app/core/*.cpp
    ${CMAKE_SOURCE_DIR}/app/providers/*.h ${CMAKE_SOURCE_DIR}/app/providers/*.cpp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${_stamp} -P ${_script}
    DEPENDS ${_script} ${_watched}
    COMMENT "Checking that app/core and app/providers include only lower layers"
    VERBATIM)
  add_custom_target(lettra_include_layering DEPENDS ${_stamp})
  add_dependencies(${engine_target} lettra_include_layering)
endfunction()
