# Fails when a lower layer of the application includes a higher one:
#   app/core       may not include "features/..." or "data/..."
#   app/providers  may not include "features/..."
# Run as a script: cmake -DROOT=<source dir> [-DSTAMP=<file>] -P check_include_layering.cmake
# The build runs it whenever a file of those folders changes (target lettra_include_layering).

if(NOT ROOT)
  message(FATAL_ERROR "check_include_layering: ROOT is not set")
endif()

set(_rules
  "app/core|features|data"
  "app/providers|features")

set(_found "")
foreach(_rule IN LISTS _rules)
  string(REPLACE "|" ";" _parts "${_rule}")
  list(POP_FRONT _parts _dir)
  list(JOIN _parts "|" _banned)
  file(GLOB_RECURSE _files "${ROOT}/${_dir}/*.h" "${ROOT}/${_dir}/*.cpp")
  list(SORT _files)
  foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${_banned})/")
    foreach(_line IN LISTS _lines)
      file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
      string(STRIP "${_line}" _line)
      string(APPEND _found "  ${_rel}: ${_line}\n")
    endforeach()
  endforeach()
endforeach()

if(_found)
  message(FATAL_ERROR "Layers point down: app/core includes neither app/features nor app/data, "
                      "app/providers does not include app/features. Move the type down instead:\n${_found}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
