# Unity (jumbo) builds: each library compiles its files in batches, one translation unit per
# batch, so the headers the files share (ours, Qt's, QCoro's) are parsed and the precompiled
# header is loaded once per batch instead of once per file. Batches follow the order of the
# target's sources (sorted by path), so files of one folder land together.
#
# Applied to the engine, UI, platform, extension and add-on libraries, the host and the test
# support (`lettra_unity_build`), and the test groups' programs in batches of four. A file
# that cannot share a translation unit is left out with SKIP_UNITY_BUILD_INCLUSION and a
# comment saying why. Names at file scope of a .cpp (anonymous namespaces, static functions,
# `using` declarations, macros) therefore have to be unique across the library.
option(LETTRA_UNITY_BUILD "Compile the libraries in batches of files (unity build)" ON)
set(LETTRA_UNITY_BATCH 8 CACHE STRING "Files per batch of a unity build")

function(lettra_unity_build target)
  if(NOT LETTRA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${LETTRA_UNITY_BATCH})
  # Off: in a batch every .cpp is an included file, so g++ takes their anonymous-namespace types for header types and warns on each coroutine frame or lambda that holds one.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
