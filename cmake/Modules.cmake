# zv_module(NAME DIRS dir... [LINK lib...] [EXPORTS file])
# Builds NAME_static (every source below the folders, position-independent, for unit tests
# and for the shared library) and, with EXPORTS, the shared deliverable NAME whose dynamic
# symbol table is limited by that version script.
function(zv_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(zv_module name)
  cmake_parse_arguments(M "" "EXPORTS;OUTPUT" "DIRS;LINK;PUBLIC_INCLUDE" ${ARGN})
  zv_sources(srcs ${M_DIRS})
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// module has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name}_static STATIC ${srcs})
  target_include_directories(${name}_static PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${M_PUBLIC_INCLUDE})
  target_link_libraries(${name}_static PUBLIC ${M_LINK} Threads::Threads)
  target_compile_definitions(${name}_static PRIVATE ZV_BUILDING_${name})
  if(M_EXPORTS)
    add_library(${name} SHARED ${srcs})
    target_include_directories(${name} PUBLIC
        ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${M_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${M_LINK} Threads::Threads)
    target_compile_definitions(${name} PRIVATE ZV_BUILDING_${name})
    target_link_options(${name} PRIVATE
        -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${M_EXPORTS} -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${M_EXPORTS})
    if(M_OUTPUT)
      set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT})
    endif()
  endif()
endfunction()

# Adds every folder below the calling one that has a CMakeLists.txt, in name order.
function(zv_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
