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

# One Qt Test executable per area, run by CTest without a display.
function(lettra_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${LETTRA_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY LETTRA_TEST_TARGETS ${name})
  # Test programs link the whole engine; with its debug info each is over 100 MB, so they are
  # linked without it (engine objects keep theirs for the client; the tests' own objects are
  # compiled without it, tests/CMakeLists.txt). Sanitizer builds keep it for their reports'
  # line numbers; LETTRA_TEST_DEBUG_INFO=ON keeps it for debugging a test.
  if(NOT LETTRA_SANITIZE AND NOT LETTRA_TEST_DEBUG_INFO)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
  add_test(NAME ${name} COMMAND ${name})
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
