# One static library per source folder, linked along the layer arrows.
#
# All sources include "folder/Name.h" from one root, so a shared include directory (src/) would make
# every header visible everywhere. Instead each folder gets an include root of its own in the build
# tree holding a single link, ROOT/net -> src/net; a target sees a folder's headers only through the
# library of that folder (its own, or one it links). An include upward therefore fails to compile.

# yunxia_folder_include(TARGET FOLDER): exposes src/FOLDER to TARGET (and, for a library, to whoever
# links it).
function(yunxia_folder_include target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# yunxia_add_layer(FOLDER [PUBLIC lib...] [PRIVATE lib...]): the static library yunxia_FOLDER for the
# current src/FOLDER. PUBLIC: the layers below it (their headers stay visible to its users); PRIVATE:
# what only its own sources use. Sources are added with target_sources(yunxia_FOLDER PRIVATE ...).
function(yunxia_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  add_library(yunxia_${folder} STATIC)
  yunxia_folder_include(yunxia_${folder} ${folder})
  target_link_libraries(yunxia_${folder} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()
