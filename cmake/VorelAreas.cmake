# The areas of the App library. Each area is one folder of app/ (a `ui/` folder inside an area is
# an area of its own: the screens of that area) and one OBJECT library linked into the App shared
# library. An area lists the areas it may use; the build links only those, and the include check
# (scripts/check_includes.py, run by `make test`) fails when a file includes a header of an area
# its own area may not use, or when a service area includes a Qt Widgets header.
#
#   vorel_area(<name> DIR <folder under app/> [UI] [USES <area>...] [LIBS <target>...])
#
# VOREL_AREA_DIRS lists every area's folder before the first call, so an area leaves out the
# folders of the areas nested in it.
#
# UI areas link Qt Widgets and compile with the precompiled header that holds it; service areas
# compile without Widgets at all.

set(VOREL_AREAS "" CACHE INTERNAL "")

function(vorel_area name)
  cmake_parse_arguments(A "UI" "DIR" "USES;LIBS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/app/${A_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  # Folders of other areas nested in this one (core/ui inside core) belong to those areas.
  foreach(other_dir ${VOREL_AREA_DIRS})
    string(FIND "${other_dir}/" "${A_DIR}/" at)
    if(NOT other_dir STREQUAL A_DIR AND at EQUAL 0)
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/app/${other_dir}/")
    endif()
  endforeach()
  set(target vorel_${name})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/app)
  target_compile_definitions(${target} PRIVATE VOREL_APP_LIBRARY)
  target_compile_options(${target} PRIVATE ${VOREL_WARNINGS})
  set(deps)
  foreach(use ${A_USES})
    list(APPEND deps vorel_${use})
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps} vorel_service_stack PRIVATE ${A_LIBS})
  if(A_UI)
    target_link_libraries(${target} PUBLIC vorel_ui_stack)
  endif()
  if(A_UI)
    vorel_fast_build(${target})
  else()
    vorel_fast_build(${target} PCH vorel_pch_core)
  endif()
  set_property(GLOBAL PROPERTY VOREL_AREA_DIR_${name} ${A_DIR})
  set_property(GLOBAL PROPERTY VOREL_AREA_USES_${name} ${A_USES})
  set_property(GLOBAL PROPERTY VOREL_AREA_UI_${name} ${A_UI})
  set(VOREL_AREAS ${VOREL_AREAS} ${name} CACHE INTERNAL "")
endfunction()

# Writes the area table the include check reads.
function(vorel_write_area_table file)
  set(json "{\n")
  set(first TRUE)
  foreach(name ${VOREL_AREAS})
    get_property(dir GLOBAL PROPERTY VOREL_AREA_DIR_${name})
    get_property(uses GLOBAL PROPERTY VOREL_AREA_USES_${name})
    get_property(ui GLOBAL PROPERTY VOREL_AREA_UI_${name})
    set(list "")
    foreach(u ${uses})
      if(list STREQUAL "")
        set(list "\"${u}\"")
      else()
        string(APPEND list ", \"${u}\"")
      endif()
    endforeach()
    if(ui)
      set(ui_json true)
    else()
      set(ui_json false)
    endif()
    if(NOT first)
      string(APPEND json ",\n")
    endif()
    set(first FALSE)
    string(APPEND json "  \"${name}\": {\"dir\": \"${dir}\", \"ui\": ${ui_json}, \"uses\": [${list}]}")
  endforeach()
  string(APPEND json "\n}\n")
  file(CONFIGURE OUTPUT ${file} CONTENT "${json}")
endfunction()
