# Precompiled headers: the standard library, Qt and QCoro headers nearly every file includes are
# parsed once per build instead of once per file. Each header is compiled once by a small object
# library of its own and reused by every target of its kind (`REUSE_FROM`):
#   lettra_pch_engine        standard library, Qt Core, QCoro                 engine libraries
#   lettra_pch_ui            the same plus the common Qt Widgets headers      UI libraries, programs
#   lettra_pch_test_<mods>   the same plus Qt Test, per set of Qt modules     test programs
# Only headers from outside the project go in, so editing our own headers never rebuilds them.
# g++ loads the whole header for every file, so the sets are small: a header most files do not
# include costs more to load than it saves.
#
# g++ accepts a precompiled header only where the compile flags and the macros it was made with
# match: all targets are PIC (Qt asks for -fPIC); the makers link only Qt Core, so of Qt's module
# macros only QT_CORE_LIB and QT_NO_DEBUG are baked in, except in the test headers, where Qt Test
# reads QT_GUI_LIB, QT_NETWORK_LIB and QT_WIDGETS_LIB and so gets one header per combination.
# Test programs drop Qt Test's per-target QT_TESTCASE_BUILDDIR/SOURCEDIR (only QFINDTESTDATA
# reads them; no test uses it). -Winvalid-pch turns any mismatch into a warning, so a clean build
# shows that every file used its header.
option(LETTRA_PCH "Use precompiled headers" ON)

set(LETTRA_PCH_ENGINE_HEADERS
  <algorithm> <functional> <memory> <optional> <vector>
  <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonObject> <QJsonValue> <QList> <QObject>
  <QPointer> <QSet> <QString> <QStringList>
  <QCoro/QCoroTask>)

set(LETTRA_PCH_UI_HEADERS ${LETTRA_PCH_ENGINE_HEADERS}
  <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)

function(_lettra_pch_maker name)
  cmake_parse_arguments(ARG "" "" "HEADERS;MODULES;DEFINITIONS;OPTIONS" ${ARGN})
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE Qt6::Core)
  foreach(_module IN LISTS ARG_MODULES)
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:${_module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# The test header for the Qt modules `target` builds against (made on first use).
function(_lettra_pch_test_maker target out)
  _lettra_link_closure(${target} _closure)
  set(_suffix "")
  set(_definitions "")
  set(_modules Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Test QCoro6::Core)
  foreach(_pair "Gui;GUI" "Network;NETWORK" "Widgets;WIDGETS")
    list(GET _pair 0 _module)
    list(GET _pair 1 _macro)
    if("Qt6::${_module}" IN_LIST _closure)
      string(TOLOWER "_${_module}" _part)
      string(APPEND _suffix ${_part})
      list(APPEND _definitions QT_${_macro}_LIB)
    endif()
  endforeach()
  set(_name lettra_pch_test${_suffix})
  if(NOT TARGET ${_name})
    _lettra_pch_maker(${_name} HEADERS ${LETTRA_PCH_UI_HEADERS} <QtTest>
      MODULES ${_modules} DEFINITIONS ${_definitions} OPTIONS ${LETTRA_TEST_COMPILE_OPTIONS})
  endif()
  set(${out} ${_name} PARENT_SCOPE)
endfunction()

# True when AUTOMOC leaves `target`'s mocs_compilation.cpp empty: no header the target lists, and
# no header beside one of its .cpp files, declares a Q_OBJECT, Q_GADGET or Q_NAMESPACE (classes
# declared in a .cpp are mocced into the .moc file that .cpp includes). A header that does makes
# the answer false even when its .cpp includes the moc output itself: a wrong "false" only costs
# one load of the precompiled header.
function(_lettra_mocs_empty target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(_automoc ${target} AUTOMOC)
  if(NOT _automoc)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_srcdir ${target} SOURCE_DIR)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_srcdir})
    if(_s MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" _s ${_s})
    endif()
    if(_s MATCHES "\\.h$" AND EXISTS ${_s})
      file(STRINGS ${_s} _macros REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(_macros)
        return()
      endif()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# Gives every compiled target below `dir` the precompiled header of its kind.
function(_lettra_pch_apply dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_engines GLOBAL PROPERTY LETTRA_ENGINE_TARGETS)
  get_property(_tests GLOBAL PROPERTY LETTRA_TEST_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # Made with Qt Core's macros: only for targets that build against Qt.
    _lettra_link_closure(${_t} _closure)
    if(NOT "Qt6::Core" IN_LIST _closure)
      continue()
    endif()
    # Targets built against other Qt modules than the shared headers were made with (the
    # sign-in page's browser plug-in) compile without them.
    get_target_property(_no_pch ${_t} LETTRA_NO_PCH)
    if(_no_pch)
      continue()
    endif()
    if(_t IN_LIST _engines)
      target_precompile_headers(${_t} REUSE_FROM lettra_pch_engine)
    elseif(_t IN_LIST _tests)
      _lettra_pch_test_maker(${_t} _maker)
      target_precompile_headers(${_t} REUSE_FROM ${_maker})
      target_compile_options(${_t} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    else()
      target_precompile_headers(${_t} REUSE_FROM lettra_pch_ui)
    endif()
    # An empty moc file needs no header: loading it would cost more than compiling the file.
    _lettra_mocs_empty(${_t} _empty)
    if(_empty)
      get_target_property(_bindir ${_t} BINARY_DIR)
      set_source_files_properties(${_bindir}/${_t}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${_t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _lettra_pch_apply(${_sub})
  endforeach()
endfunction()

function(lettra_precompile_headers)
  if(NOT LETTRA_PCH)
    return()
  endif()
  _lettra_pch_maker(lettra_pch_engine HEADERS ${LETTRA_PCH_ENGINE_HEADERS} MODULES QCoro6::Core)
  _lettra_pch_maker(lettra_pch_ui HEADERS ${LETTRA_PCH_UI_HEADERS}
    MODULES Qt6::Gui Qt6::Widgets QCoro6::Core)
  _lettra_pch_apply(${CMAKE_SOURCE_DIR})
endfunction()
