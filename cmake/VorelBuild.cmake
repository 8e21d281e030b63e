# How every target of the project is compiled, so that a fresh build stays short on a small machine.
#
# - One precompiled header (Qt, QCoro, nlohmann, the standard library) is built once, by the
#   `vorel_pch` target, and reused by every library, test binary and benchmark. GCC accepts a
#   precompiled header only when the compiling unit has every macro it was built with and the
#   same position-independence setting, so the donor carries the smallest set of definitions and
#   every target compiles with -fPIC (no -fPIE for executables). A unit that cannot use the header
#   fails to build (-Werror=invalid-pch) instead of silently parsing Qt from scratch.
# - Unity builds: the sources of a target are compiled in batches of VOREL_UNITY_BATCH files, which
#   saves loading the header and instantiating the same templates once per file.
# - Debug information: line tables only (-g1), enough for readable crash backtraces.

set(VOREL_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
option(VOREL_UNITY "Compile targets in unity batches" ON)

# Tests and benchmarks are glue around the library code they exercise: a lighter optimisation
# level halves their compile time and still reuses the header built at -O2.
set(VOREL_TEST_OPTIMIZE -O1)

add_library(vorel_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(vorel_pch PRIVATE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Concurrent QCoro6::Core nlohmann_json::nlohmann_json)
target_precompile_headers(vorel_pch PRIVATE
  <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets> <QtNetwork/QtNetwork> <QtConcurrent/QtConcurrent>
  <QCoro/QCoroTask> <QCoro/QCoroFuture> <nlohmann/json.hpp>
  <algorithm> <functional> <map> <memory> <optional> <string> <vector>)

# Gives `target` the shared precompiled header and unity batches.
function(vorel_fast_build target)
  target_precompile_headers(${target} REUSE_FROM vorel_pch)
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
  if(VOREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VOREL_UNITY_BATCH})
    # A unit of a batch is an included file to GCC, which then warns about every type of an
    # anonymous namespace used in a class of that unit.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
