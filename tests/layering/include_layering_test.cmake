# Drives cmake/check_include_layering.cmake over small scratch trees: each upward include put
# back by hand must fail the check and be named in its message; includes that point down, and
# this source tree as it is, must pass.

function(run_check root out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} ${_rc} PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

# A tree with one file at `path` holding `include_line`, next to a file that is fine.
function(make_tree root path include_line)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/app/core/storage/prefs_store.cpp
    "#include \"core/storage/prefs_store.h\"\n\n#include \"core/model/mailbox_filter.h\"\n#include \"platform/json/json.h\"\n")
  file(WRITE ${root}/app/providers/settings_providers.cpp
    "#include \"core/storage/prefs_store.h\"\n#include \"data/repositories/config_repository.h\"\n")
  file(WRITE ${root}/app/features/mail_list/mail_row_look.cpp
    "#include \"features/mail_list/mail_row_look.h\"\n#include \"data/models/mail_page.h\"\n")
  if(path)
    file(APPEND ${root}/${path} "${include_line}\n")
  endif()
endfunction()

set(failures "")

# Each upward include, put back by hand, fails and is named.
set(cases
  "app/core/storage/prefs_store.h|#include \"features/mail_list/mailbox_filter.h\""
  "app/core/db/daos/mail_dao.h|#include \"data/models/mail_row.h\""
  "app/core/roaming/roam_config_host_impl.cpp|  #  include \"features/ai/ai_api_key_store.h\""
  "app/providers/ai_providers.cpp|#include \"features/ai/ai_service.h\"")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} path)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${case}" ${start} -1 line)
  make_tree(${SCRATCH} ${path} "${line}")
  run_check(${SCRATCH} rc text)
  if(rc EQUAL 0)
    string(APPEND failures "passed with ${path}: ${line}\n")
  elseif(NOT text MATCHES "${path}")
    string(APPEND failures "failed without naming ${path}:\n${text}\n")
  endif()
endforeach()

# Includes that point down, and commented-out ones, pass.
make_tree(${SCRATCH} "app/providers/mail_list_providers.h" "// #include \"features/mail_list/old.h\"")
run_check(${SCRATCH} rc text)
if(NOT rc EQUAL 0)
  string(APPEND failures "a tree whose includes point down failed:\n${text}\n")
endif()

# This source tree passes.
run_check(${SOURCE_ROOT} rc text)
if(NOT rc EQUAL 0)
  string(APPEND failures "the source tree fails the check:\n${text}\n")
endif()

file(REMOVE_RECURSE ${SCRATCH})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "include layering check: all cases as expected")
