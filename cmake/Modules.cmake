# zv_module(NAME DIRS dir... [LINK lib...] [HOST lib...] [EXPORTS file])
# Builds NAME_static (every source below the folders, position-independent, for unit tests
# and for the shared library) and, with EXPORTS, the shared deliverable NAME whose dynamic
# symbol table is limited by that version script. HOST names our libraries whose exports the
# shared deliverable takes from the program that loads it (one copy of their state in the
# process, see zv_one_image_program): it is linked without them, and programs that link it
# get them.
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
  cmake_parse_arguments(M "" "EXPORTS;OUTPUT" "DIRS;LINK;HOST;PUBLIC_INCLUDE" ${ARGN})
  zv_sources(srcs ${M_DIRS})
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// module has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name}_static STATIC ${srcs})
  target_include_directories(${name}_static PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${M_PUBLIC_INCLUDE})
  target_link_libraries(${name}_static PUBLIC ${M_HOST} ${M_LINK} Threads::Threads)
  target_compile_definitions(${name}_static PRIVATE ZV_BUILDING_${name})
  if(M_EXPORTS)
    add_library(${name} SHARED ${srcs})
    target_include_directories(${name} PUBLIC
        ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${M_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${M_LINK} Threads::Threads)
    target_compile_definitions(${name} PRIVATE ZV_BUILDING_${name})
    target_link_options(${name} PRIVATE
        -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${M_EXPORTS})
    if(M_HOST)
      target_link_libraries(${name} INTERFACE ${M_HOST})
      foreach(host IN LISTS M_HOST)
        target_include_directories(${name} PRIVATE
            $<TARGET_PROPERTY:${host},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
    else()
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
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

# The symbol patterns between "global:" and "local:" of a version script.
function(zv_map_patterns out map)
  file(READ ${map} text)
  string(REGEX REPLACE ".*global:(.*)local:.*" "\\1" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" "" text "${text}")
  string(REGEX REPLACE ";$" "" text "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# zv_image(NAME SHARED target WHOLE archive-target DEPS archive-target... PATTERNS glob...
#          [LIBS lib...])
# One relocatable object of a shared library's code for programs linked as one image: the
# module's archive with the static libraries it keeps its own copies of, section groups
# resolved inside, every symbol but the module's exports (PATTERNS) made local. The module's
# private state (its settings layer, its platform layer) stays its own, as in the shared
# library. Target NAME_link stands for the module in link lines: the shared library, or this
# object (with LIBS) for a program whose ZV_ONE_IMAGE property is set (zv_one_image_program).
# The GNU tools whatever the compiler: ld -r --force-group-allocation and objcopy's
# --weaken-symbol of unique symbols (binutils, scripts/install-deps.sh).
find_program(ZV_GNU_LD NAMES ld.bfd ld REQUIRED)
find_program(ZV_GNU_OBJCOPY NAMES objcopy REQUIRED)
find_program(ZV_GNU_NM NAMES nm REQUIRED)

function(zv_image name)
  cmake_parse_arguments(I "" "SHARED;WHOLE" "DEPS;PATTERNS;LIBS" ${ARGN})
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_image.o)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/${name}_image.keep)
  list(JOIN I_PATTERNS "\n" keep_text)
  file(GENERATE OUTPUT ${keep} CONTENT "${keep_text}\n")
  set(deps)
  foreach(d IN LISTS I_DEPS)
    list(APPEND deps $<TARGET_FILE:${d}>)
  endforeach()
  add_custom_command(OUTPUT ${obj}
      COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/image_object.sh ${obj} ${keep} ${ZV_GNU_LD}
              ${ZV_GNU_OBJCOPY} ${ZV_GNU_NM} $<TARGET_FILE:${I_WHOLE}> ${deps}
      DEPENDS ${I_WHOLE} ${I_DEPS} ${keep} ${PROJECT_SOURCE_DIR}/cmake/image_object.sh
      COMMENT "Linking the image object of ${I_SHARED}" VERBATIM)
  add_custom_target(${name}_image DEPENDS ${obj})
  set(one $<BOOL:$<TARGET_PROPERTY:ZV_ONE_IMAGE>>)
  add_library(${name}_link INTERFACE)
  target_include_directories(${name}_link INTERFACE
      $<TARGET_PROPERTY:${I_SHARED},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name}_link INTERFACE $<${one}:${obj}> $<${one}:${I_LIBS}>
                        $<$<NOT:${one}>:${I_SHARED}>)
  set_property(GLOBAL APPEND PROPERTY ZV_IMAGE_OBJECTS ${obj})
  set_property(GLOBAL APPEND PROPERTY ZV_IMAGE_TARGETS ${name}_image)
  set_property(GLOBAL APPEND PROPERTY ZV_IMAGE_PATTERNS ${I_PATTERNS})
endfunction()

# A program linked as one image: our shared libraries as their image objects (zv_image), the
# C++ runtime linked in, and the modules' exports in its dynamic symbol table, from where the
# modules it loads at run time (libtmrui.so) take them. Fewer mapped files, fewer pages
# touched and fewer relocations at every start. Sanitizer builds keep the shared libraries.
function(zv_one_image_program target)
  if(ZV_SANITIZE)
    return()
  endif()
  get_property(objects GLOBAL PROPERTY ZV_IMAGE_OBJECTS)
  get_property(targets GLOBAL PROPERTY ZV_IMAGE_TARGETS)
  get_property(patterns GLOBAL PROPERTY ZV_IMAGE_PATTERNS)
  set_property(TARGET ${target} PROPERTY ZV_ONE_IMAGE ON)
  add_dependencies(${target} ${targets})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${objects})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  # Sections nothing reaches are dropped (the unused functions of the C++ runtime, built one
  # section each, and of the static libraries): less code between the used functions, fewer
  # pages mapped around each one a run touches. The modules' exports stay: the dynamic
  # symbol table keeps what it names.
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  # The program's own addresses that the loader adjusts to where it is placed (it stays
  # position-independent, placed anew at each start) are listed as a packed bitmap instead of
  # one 24-byte entry each: about 100 KiB fewer pages read at every start.
  target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  foreach(p IN LISTS patterns)
    target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=${p}")
  endforeach()
  zv_hot_functions_first(${target})
endfunction()

# The functions the program's common runs execute (cmake/hot_functions.txt, written by
# scripts/hot_functions.py) are placed together at the start of its text, in the list's order,
# by lld's --symbol-ordering-file (ld.bfd 2.40 has no ordering): a run then faults in far fewer
# pages of code, as the kernel maps the pages around each page touched. Our code is built one
# section per function; the static libraries of GLib and GMime are placed per object. A name
# the build no longer has is skipped silently. Without lld 15 or later (DT_RELR) the program is
# linked by ld.bfd, unordered.
find_program(ZV_LLD NAMES ld.lld-16 ld.lld-17 ld.lld-18 ld.lld-19 ld.lld-15)
if(NOT ZV_LLD)
  message(STATUS "lld 15 or later not found: programs linked as one image are not ordered")
endif()

function(zv_hot_functions_first target)
  if(NOT ZV_LLD)
    return()
  endif()
  # The compiler driver finds the linker as "ld.lld" in a folder given with -B.
  set(dir ${CMAKE_BINARY_DIR}/zv_lld)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${ZV_LLD} ${dir}/ld.lld SYMBOLIC)
  set(list ${PROJECT_SOURCE_DIR}/cmake/hot_functions.txt)
  target_link_options(${target} PRIVATE -fuse-ld=lld -B${dir}/
      LINKER:--symbol-ordering-file=${list} LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()

# zv_gmime_link(pkg-config-target): target gmime_link stands for GMime and GLib in link lines:
# the shared libraries, or, for a program linked as one image (zv_one_image_program), private
# copies of GMime, GObject, GLib and the static libraries only they use (GIO is left out, see
# gmime_without_gio.c), their symbols
# kept out of the program's dynamic symbol table. The modules the program loads at run time
# (libtmrui.so's toolkit, libzvcfb.so's libgsf) load the shared GLib and GObject, with their
# own type registry: none of their symbols may bind to our copy, nor ours to theirs, and no
# GLib object, type or error passes between the program and those modules (their interfaces
# take C and C++ values only). GMime's gpgme-based OpenPGP and S/MIME contexts are left out,
# and gpgme with them (see gmime_without_gpgme.c). libidn2 (whose libunistring has no static
# archive) stays shared, one copy for both, and is loaded on GMime's first call of it (see
# gmime_idn2_on_demand.c).
function(zv_gmime_link shared)
  set(archives)
  set(names)
  foreach(lib gmime-3.0 gobject-2.0 glib-2.0 ffi pcre2-8)
    find_library(ZV_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
    list(APPEND archives ${ZV_STATIC_${lib}})
    list(APPEND names lib${lib}.a)
  endforeach()
  list(JOIN names ":" names)
  set(one $<BOOL:$<TARGET_PROPERTY:ZV_ONE_IMAGE>>)
  add_library(gmime_link INTERFACE)
  get_target_property(dirs ${shared} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(options ${shared} INTERFACE_COMPILE_OPTIONS)
  target_include_directories(gmime_link INTERFACE ${dirs})
  if(options)
    target_compile_options(gmime_link INTERFACE ${options})
  endif()
  target_sources(gmime_link INTERFACE
      $<${one}:${PROJECT_SOURCE_DIR}/cmake/gmime_without_gio.c>
      $<${one}:${PROJECT_SOURCE_DIR}/cmake/gmime_without_gpgme.c>
      $<${one}:${PROJECT_SOURCE_DIR}/cmake/gmime_idn2_on_demand.c>)
  get_target_property(libs ${shared} INTERFACE_LINK_LIBRARIES)
  target_link_libraries(gmime_link INTERFACE "$<$<NOT:${one}>:${libs}>"
      "$<${one}:${archives};z;m;dl>"
      "$<${one}:-Wl,--exclude-libs,${names}>")
endfunction()
