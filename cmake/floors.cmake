# Floors that the build itself keeps. A library's sources name headers by their floor
# ("link/bootloader.h"), but the source root is nobody's include folder: each library
# gets two folders of links in the build tree instead,
#   floors/public/TARGET/FLOOR/HEADER   one link per public header, for the floors above;
#   floors/own/TARGET/FLOOR             a link to its own folder, for its own sources.
# A library sees its own headers and the public headers of the libraries it links, and
# nothing else, so an include that points up, or into another floor's private header,
# fails to compile.

set(VENTRIK_FLOORS_DIR ${CMAKE_BINARY_DIR}/floors)

# ventrik_floor(TARGET FLOOR [PUBLIC_HEADERS header...])
# FLOOR is the folder as includes name it ("link", "platform/serial"); the headers are
# given relative to the calling CMakeLists' folder and may lie in a parent folder
# ("../runtime.h" from platform/system publishes "platform/runtime.h").
function(ventrik_floor target floor)
  cmake_parse_arguments(FLOOR "" "" "PUBLIC_HEADERS" ${ARGN})
  set(public_root ${VENTRIK_FLOORS_DIR}/public/${target})
  set(own_root ${VENTRIK_FLOORS_DIR}/own/${target})
  # Links left by an earlier configure may name headers that are private now.
  file(REMOVE_RECURSE ${public_root} ${own_root})
  foreach(header ${FLOOR_PUBLIC_HEADERS})
    get_filename_component(source ${CMAKE_CURRENT_SOURCE_DIR}/${header} ABSOLUTE)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: public header ${header} does not exist")
    endif()
    get_filename_component(link ${public_root}/${floor}/${header} ABSOLUTE)
    get_filename_component(link_folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_folder})
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${public_root})
  get_filename_component(own_link_folder ${own_root}/${floor} DIRECTORY)
  file(MAKE_DIRECTORY ${own_link_folder})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${own_root}/${floor} SYMBOLIC)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${public_root})
  else()
    target_include_directories(${target} PUBLIC ${public_root} PRIVATE ${own_root})
  endif()
endfunction()

# A header made at configure time and published by `target` as FLOOR/NAME.
function(ventrik_generated_header target floor name template)
  configure_file(${template} ${VENTRIK_FLOORS_DIR}/public/${target}/${floor}/${name} @ONLY)
endfunction()
