# The layers of ARCHITECTURE.md, held by the build: the one table of the layers.
#
# The calls of bringup_define_layer and bringup_layer_exception at the end of this file are the
# one place that says which folders form which layer, which layers each may use and which
# includes are known exceptions. The build reads them here; tools/check-layers reads the same
# calls (spelled literally: no variables) to hold every include of the code against them. A
# layer may include itself and the layers it USES, never any other.
#
# Each layer has an include directory of its own in the build tree, layers/LAYER/, holding
# symbolic links to the layer's folders and files only, at the paths the code spells from the
# project root: layers/views/tools/view -> tools/view, layers/door/platform/platform.h ->
# platform/platform.h. A target is given its layer's directory and the directories of the
# layers it may use, and no other directory of the project: an #include of a folder that its
# layer must never use finds no file, and the build stops there. The project root itself is on
# no target's path but the tests', fuzzers' and benchmarks', which reach everything by design.
#
#   bringup_layer(TARGET LAYER)
#       The one call per target. A library exposes the directories (PUBLIC; INTERFACE for an
#       interface library) so that what links it sees what it may, a program keeps them to
#       itself; a layer defined PRIVATE (a backend: linked, never included) keeps them to its
#       own sources.
#   bringup_define_layer(LAYER [PRIVATE] [EVERYTHING] [OWN ENTRY...] [BY_NAME FOLDER...]
#                        [USES LAYER...])
#       A layer: its folders and files (ENTRY, from the project root), the folders whose files
#       it and the layers using it include by name alone (BY_NAME: "format.h" for
#       tools/view/format.h), and the layers it may use. A new folder of a layer is one more
#       ENTRY; a new layer one more line, in the order below (a layer after those it uses).
#       EVERYTHING: the layer reaches the whole tree (the project root is its directory); it
#       is not checked, and no layer may use it.
#   bringup_layer_exception(...)
#       A known exception: see the end of this file.
#
# The links are made again at each configure, so a folder taken off a layer is gone from its
# directory; files added to a linked folder are seen at once.

set(BRINGUP_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)
# (Removes the links, never what they point to.)
file(REMOVE_RECURSE ${BRINGUP_LAYERS_DIR})

# _bringup_link(DIR ENTRY SPELLING): DIR/SPELLING links to the project's ENTRY.
function(_bringup_link dir entry spelling)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
    message(FATAL_ERROR "cmake/layers.cmake: ${entry} is not in the source tree; "
                        "a layer or an exception names it")
  endif()
  get_filename_component(parent ${dir}/${spelling} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${dir}/${spelling} SYMBOLIC)
endfunction()

function(bringup_define_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE;EVERYTHING" "" "OWN;BY_NAME;USES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cmake/layers.cmake: layer ${layer}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_property(defined GLOBAL PROPERTY BRINGUP_LAYERS)
  if(layer IN_LIST defined)
    message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} is defined twice")
  endif()
  get_property(owned GLOBAL PROPERTY BRINGUP_LAYER_ENTRIES)
  foreach(entry IN LISTS arg_OWN)
    if(entry IN_LIST owned)
      message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} owns ${entry}, which another layer owns")
    endif()
    list(APPEND owned ${entry})
  endforeach()
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_ENTRIES ${owned})
  set(by_name)
  foreach(folder IN LISTS arg_BY_NAME)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} includes by name from ${folder}, "
                          "which is no folder of the source tree")
    endif()
    list(APPEND by_name ${PROJECT_SOURCE_DIR}/${folder})
  endforeach()
  if(arg_EVERYTHING)
    if(arg_USES)
      message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} reaches everything: it uses no list of layers")
    endif()
    foreach(entry IN LISTS arg_OWN)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
        message(FATAL_ERROR "cmake/layers.cmake: ${entry} is not in the source tree; a layer names it")
      endif()
    endforeach()
    set(dir ${PROJECT_SOURCE_DIR})
    set(dirs ${dir})
  else()
    set(dir ${BRINGUP_LAYERS_DIR}/${layer})
    file(MAKE_DIRECTORY ${dir})
    foreach(entry IN LISTS arg_OWN)
      _bringup_link(${dir} ${entry} ${entry})
    endforeach()
    set(dirs ${dir})
    set(used_by_name)
    foreach(used IN LISTS arg_USES)
      if(NOT used IN_LIST defined)
        message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} uses ${used}, which is not defined before it")
      endif()
      get_property(everything GLOBAL PROPERTY BRINGUP_LAYER_${used}_EVERYTHING)
      if(everything)
        message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} uses ${used}, which reaches everything")
      endif()
      get_property(used_dir GLOBAL PROPERTY BRINGUP_LAYER_${used}_DIR)
      list(APPEND dirs ${used_dir})
      get_property(used_folders GLOBAL PROPERTY BRINGUP_LAYER_${used}_BY_NAME)
      list(APPEND used_by_name ${used_folders})
    endforeach()
  endif()
  # The folders spelled by name last, after every directory spelled from the root.
  list(APPEND dirs ${by_name} ${used_by_name})
  list(REMOVE_DUPLICATES dirs)
  set_property(GLOBAL APPEND PROPERTY BRINGUP_LAYERS ${layer})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_DIR ${dir})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_DIRS ${dirs})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_BY_NAME ${by_name})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_PRIVATE ${arg_PRIVATE})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_EVERYTHING ${arg_EVERYTHING})
  # As read, for tests/layers/read_layer_table.cmake.
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_OWN ${arg_OWN})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_BY_NAME_FOLDERS ${arg_BY_NAME})
  set_property(GLOBAL PROPERTY BRINGUP_LAYER_${layer}_USES ${arg_USES})
endfunction()

function(bringup_layer target layer)
  get_property(known GLOBAL PROPERTY BRINGUP_LAYER_${layer}_DIRS SET)
  if(NOT known)
    message(FATAL_ERROR "bringup_layer(${target} ${layer}): no such layer in cmake/layers.cmake")
  endif()
  get_property(dirs GLOBAL PROPERTY BRINGUP_LAYER_${layer}_DIRS)
  get_property(private GLOBAL PROPERTY BRINGUP_LAYER_${layer}_PRIVATE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type STREQUAL "EXECUTABLE" OR private)
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${dirs})
  # The target's known exceptions: each to its one source file.
  get_property(exceptions GLOBAL PROPERTY BRINGUP_LAYER_EXCEPTIONS_${target})
  foreach(exception IN LISTS exceptions)
    string(REPLACE "|" ";" exception "${exception}")
    list(GET exception 0 source)
    list(GET exception 1 exception_dir)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                 APPEND PROPERTY INCLUDE_DIRECTORIES ${exception_dir})
  endforeach()
endfunction()

# bringup_layer_exception: see the table at the end of this file.
function(bringup_layer_exception)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "FILE;OF;FROM;LAYER;BECAUSE" "HEADERS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cmake/layers.cmake: the exception of ${arg_FILE}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if((arg_OF AND arg_LAYER) OR (NOT arg_OF AND NOT arg_LAYER))
    message(FATAL_ERROR "cmake/layers.cmake: the exception of ${arg_FILE} names OF a target or a LAYER, not both")
  endif()
  if(arg_LAYER)
    get_property(defined GLOBAL PROPERTY BRINGUP_LAYERS)
    if(NOT arg_LAYER IN_LIST defined)
      message(FATAL_ERROR "cmake/layers.cmake: the exception of ${arg_FILE} is of layer ${arg_LAYER}, "
                          "which is not defined before it")
    endif()
  endif()
  if(NOT arg_BECAUSE)
    message(FATAL_ERROR "cmake/layers.cmake: the exception of ${arg_FILE} says no reason")
  endif()
  set(from "")
  if(arg_FROM)
    set(from "${arg_FROM}/")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${arg_FILE})
    message(FATAL_ERROR "cmake/layers.cmake: ${arg_FILE} is gone: take it off the exceptions there")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/${arg_FILE} text)
  foreach(header IN LISTS arg_HEADERS)
    string(REPLACE "." "\\." pattern "${header}")
    string(REGEX MATCH "#[ \t]*include[ \t]+\"${pattern}\"" found "${text}")
    if(NOT found)
      message(FATAL_ERROR "cmake/layers.cmake: ${arg_FILE} no longer includes ${header}: "
                          "take it off the exceptions there")
    endif()
  endforeach()
  if(arg_OF)
    set(owner "of ${arg_OF}")
  else()
    set(owner "layer ${arg_LAYER}")
  endif()
  foreach(header IN LISTS arg_HEADERS)
    set_property(GLOBAL APPEND PROPERTY BRINGUP_LAYER_EXCEPTIONS "${arg_FILE}|${owner}|${from}${header}|${header}")
  endforeach()
  if(arg_OF)
    string(MAKE_C_IDENTIFIER "${arg_FILE}" name)
    set(dir ${BRINGUP_LAYERS_DIR}/exceptions/${name})
    foreach(header IN LISTS arg_HEADERS)
      _bringup_link(${dir} ${from}${header} ${header})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY BRINGUP_LAYER_EXCEPTIONS_${arg_OF} "${arg_FILE}|${dir}")
  else()
    get_property(dir GLOBAL PROPERTY BRINGUP_LAYER_${arg_LAYER}_DIR)
    foreach(header IN LISTS arg_HEADERS)
      _bringup_link(${dir} ${from}${header} ${header})
    endforeach()
  endif()
endfunction()

# The table. Each layer after those it uses.
# The shared records: plain records both sides of a door use; they include nothing of the project.
bringup_define_layer(shared OWN shared)
# The door: platform/platform.h, the host start-up's declarations and the timer setup both
# backends share over them; not the backends. The door is the declarations (the PC build's
# inline definitions follow them: an exception below).
bringup_define_layer(door OWN platform/platform.h platform/runtime.h platform/interval_timer_setup.cpp
                     USES shared)
# The system knows only the door: no model, backend, tool or test.
bringup_define_layer(system OWN driver pci hw firmware USES door shared)
# The models are the hardware: they know nothing of the program that runs on them, not even its
# firmware image (whoever builds the simulated PC gives it: sim::PcLayout::firmware).
bringup_define_layer(models OWN sim USES shared)
# The backends never include the system (the bring-up image's entry is a PC program).
bringup_define_layer(host_backend PRIVATE OWN platform/sim USES door models shared)
# The PC's freestanding runtime is the library under everything of the PC build: it touches no
# device and knows no program (printf's characters go to PcConsoleWrite, which it declares and
# the backend defines).
bringup_define_layer(pc_runtime OWN platform/pc/runtime)
bringup_define_layer(pc_backend OWN platform/pc USES door pc_runtime shared)
# The PC programs are the entries of the PC images: the system and what the PC offers.
bringup_define_layer(pc_programs OWN pc_programs USES system door pc_backend pc_runtime shared)
# The views render the models' records; they include no system header.
bringup_define_layer(views OWN tools/view BY_NAME tools/view USES models shared)
# The JSON reader reads text: it knows nothing of the project.
bringup_define_layer(json OWN tools/json)
bringup_define_layer(comparison OWN tools/compare BY_NAME tools/compare USES views models json shared)
bringup_define_layer(image_runner OWN tools/pc_image BY_NAME tools/pc_image USES models shared)
# bringup-sim builds the machine and runs the program on it: it may reach the program's entry,
# the door and every tool, never a backend's insides or a test.
bringup_define_layer(bringup_sim OWN tools/bringup_sim BY_NAME tools/bringup_sim
                     USES system door views comparison json image_runner models shared)
# Tests, fuzzers and benchmarks: the whole tree, and the tests' folder (their helpers are
# spelled from it: "support/...").
bringup_define_layer(tests EVERYTHING OWN tests fuzz bench BY_NAME tests)

# bringup_layer_exception(FILE INCLUDER {OF TARGET | LAYER LAYER} [FROM FOLDER] HEADERS HEADER...
#                         BECAUSE REASON)
#   INCLUDER, a file of the project, includes each HEADER (as spelled there, from FOLDER, the
#   root by default) although its layer must never. With OF TARGET, INCLUDER is a source of
#   TARGET and the headers are given to that one source alone; with LAYER, INCLUDER is a
#   header that LAYER's files include, and the headers join the layer's directory. An
#   exception whose includer no longer includes its header stops the configure and fails
#   tools/check-layers: the list only shrinks.
# The known exceptions (with the reason each stands for now). tools/check-layers holds them in
# every build.
if(BRINGUP_TARGET_PC)
  bringup_layer_exception(FILE platform/platform.h LAYER door
    HEADERS platform/pc/inline_ports.h
    BECAUSE "the PC build defines the port and device accesses inline, after their declarations")
  bringup_layer_exception(FILE platform/pc/inline_ports.h LAYER door HEADERS platform/pc/inline_hooks.h
    BECAUSE "what the inline accesses call, for the same")
endif()
