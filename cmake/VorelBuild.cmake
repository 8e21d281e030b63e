# How every target of the project is compiled, so that a fresh build stays short on a small machine.
#
# - Precompiled headers (Qt, QCoro, nlohmann, the standard library) are built once, by the
#   `vorel_pch` target (with Qt Widgets: screens, the runner), the `vorel_pch_core` target
#   (without: the service areas) and the `vorel_pch_test` target (with Widgets, unoptimised: tests
#   and benchmarks), and reused by every other target. GCC accepts a precompiled header only when
#   the compiling unit has every macro it was built with (`__OPTIMIZE__` included) and the same
#   position-independence setting, so each donor carries the smallest set of definitions and every
#   target compiles with -fPIC (no -fPIE for executables). A unit that cannot use the header fails
#   to build (-Werror=invalid-pch) instead of silently parsing Qt from scratch. Loading the header
#   alone costs a unit several seconds of CPU, so a target has as few units as its batches allow.
# - Unity builds: the sources of a target are compiled in batches (about VOREL_UNITY_BATCH_BYTES
#   of source, at most VOREL_UNITY_BATCH files), which saves loading the header and instantiating
#   the same templates once per file. The batch files include their sources by paths relative to
#   the source tree, so that `__FILE__` and the compiler cache's keys are the same in every clone
#   (CMake's own unity files name absolute paths, which no other clone's cache can answer). The
#   last batch also compiles the target's moc output.
# - Debug information: line tables only (-g1) in the library and the runner, enough for readable
#   crash backtraces; none in tests and benchmarks.
# - Linking: lld when installed (CMakeLists.txt).

# A checking build (`make test-sanitize`): every target, the precompiled headers included, with the
# given sanitizers, e.g. "address,undefined" or "thread".
set(VOREL_SANITIZE "" CACHE STRING "Sanitizers of a checking build (address,undefined or thread)")
if(VOREL_SANITIZE)
  add_compile_options(-fsanitize=${VOREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VOREL_SANITIZE})
  # The sanitizers intercept dlopen, so the loader sees their runtime as the caller and searches its
  # run path (it has none) instead of the executable's: the inference runtime that vorel and the
  # voice tests open on first use by name, found through their run path, would not load. The run
  # path written as the older DT_RPATH is searched for every caller in the process.
  add_link_options(-Wl,--disable-new-dtags)
endif()

# Executables load `App` at run time: a change inside the library alone does not relink the twenty
# test binaries and benchmarks that use it (a changed header recompiles their sources anyway).
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)

# Warnings are errors in the project's own code (not in what it includes from outside).
set(VOREL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror)
# Instrumented code makes GCC's flow warnings (array bounds, overflows) report what the plain build
# does not: in a sanitizer build they stay warnings; the plain build keeps them errors.
if(VOREL_SANITIZE)
  list(REMOVE_ITEM VOREL_WARNINGS -Werror)
endif()

set(VOREL_UNITY_BATCH 12 CACHE STRING "Most source files per unity batch")
set(VOREL_UNITY_BATCH_BYTES 120000 CACHE STRING "Source bytes after which a unity batch is closed")
option(VOREL_UNITY "Compile targets in unity batches" ON)

# Tests and benchmarks are glue around the library code they exercise (which keeps -O2 and line
# tables): unoptimised and without debug information they compile in about half the time and make
# far smaller objects. GCC accepts a precompiled header only from a unit with the same optimisation
# (`__OPTIMIZE__`), so they have a header of their own, `vorel_pch_test`. Sanitizer flags are added
# to every unit above and stay.
set(VOREL_TEST_OPTIMIZE -O0 -g0)

# What every App area compiles against, and what the screens add.
add_library(vorel_service_stack INTERFACE)
target_link_libraries(vorel_service_stack INTERFACE
  Qt6::Core Qt6::Gui Qt6::Network Qt6::Concurrent QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
add_library(vorel_ui_stack INTERFACE)
target_link_libraries(vorel_ui_stack INTERFACE vorel_service_stack Qt6::Widgets)

# Two headers, one donor each: service areas compile without Qt Widgets, so a service cannot use
# a widget even by accident; screens, tests, benchmarks and the runner use the one with Widgets.
set(VOREL_PCH_SERVICE_HEADERS
  <QtCore/QtCore> <QtGui/QtGui> <QtNetwork/QtNetwork> <QtConcurrent/QtConcurrent>
  <QCoro/QCoroTask> <QCoro/QCoroFuture> <nlohmann/json.hpp>
  <algorithm> <functional> <map> <memory> <optional> <string> <vector>)
add_library(vorel_pch_core OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(vorel_pch_core PRIVATE vorel_service_stack)
target_precompile_headers(vorel_pch_core PRIVATE ${VOREL_PCH_SERVICE_HEADERS})
add_library(vorel_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(vorel_pch PRIVATE vorel_ui_stack)
target_precompile_headers(vorel_pch PRIVATE ${VOREL_PCH_SERVICE_HEADERS} <QtWidgets/QtWidgets>)
add_library(vorel_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(vorel_pch_test PRIVATE vorel_ui_stack)
target_compile_options(vorel_pch_test PRIVATE ${VOREL_TEST_OPTIMIZE})
target_precompile_headers(vorel_pch_test PRIVATE ${VOREL_PCH_SERVICE_HEADERS} <QtWidgets/QtWidgets>)
# The donors hold no Qt classes of their own.
set_target_properties(vorel_pch_core vorel_pch vorel_pch_test PROPERTIES AUTOMOC OFF)

# Qt Test without the absolute source and build folders its targets define (QFINDTESTDATA is not
# used here), which would make every test unit a compiler-cache miss in another clone.
add_library(vorel_qt_test INTERFACE)
target_include_directories(vorel_qt_test SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(vorel_qt_test INTERFACE QT_TESTLIB_LIB)
target_link_libraries(vorel_qt_test INTERFACE $<LINK_ONLY:Qt6::Test>)

# Replaces the C++ sources of `target` (those in the source tree) by unity batch files.
function(vorel_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batchable)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
    get_source_file_property(skip ${abs} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT abs MATCHES "^${CMAKE_SOURCE_DIR}/")
      continue()
    endif()
    list(APPEND batchable ${abs})
  endforeach()
  list(SORT batchable)

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(batch_files)
  set(content "")
  set(count 0)
  set(bytes 0)
  set(index 0)
  foreach(abs ${batchable})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    file(SIZE ${abs} size)
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR bytes "${bytes} + ${size}")
    if(count GREATER_EQUAL VOREL_UNITY_BATCH OR bytes GREATER_EQUAL VOREL_UNITY_BATCH_BYTES)
      file(CONFIGURE OUTPUT ${out_dir}/unity_${index}.cpp CONTENT "${content}")
      list(APPEND batch_files ${out_dir}/unity_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(content "")
      set(count 0)
      set(bytes 0)
    endif()
  endforeach()
  # The meta-object code moc writes for the target's headers is compiled in the last batch rather
  # than as a unit of its own, which would load the precompiled header once more (in a test binary,
  # for an empty file). It is included by its name in the target's autogen folder, a path that is
  # the same in every clone.
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc AND batchable)
    get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
    if(NOT autogen_dir)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set(autogen_dir ${binary_dir}/${target}_autogen)
    endif()
    set_source_files_properties(${autogen_dir}/mocs_compilation.cpp TARGET_DIRECTORY ${target}
      PROPERTIES HEADER_FILE_ONLY ON)
    target_include_directories(${target} PRIVATE ${autogen_dir})
    string(APPEND content "#include \"mocs_compilation.cpp\"\n")
    set(count 1)
  endif()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${out_dir}/unity_${index}.cpp CONTENT "${content}")
    list(APPEND batch_files ${out_dir}/unity_${index}.cpp)
  endif()

  # The original files stay in the target (editors, automoc) but are compiled through the batches.
  set_source_files_properties(${batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${batch_files} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${batch_files})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # A unit of a batch is an included file to GCC, which then warns about every type of an
  # anonymous namespace used in a class of that unit.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Gives `target` a shared precompiled header (the one with Widgets unless PCH names another) and
# unity batches.
function(vorel_fast_build target)
  cmake_parse_arguments(F "" "PCH" "" ${ARGN})
  if(NOT F_PCH)
    set(F_PCH vorel_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${F_PCH})
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
  if(VOREL_UNITY)
    vorel_unity_batches(${target})
  endif()
endfunction()
