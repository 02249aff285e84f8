# Include directories that hold one top folder of the repository each, so that a target reaches only the folders
# of the targets it links: `#include "zub/random.h"` resolves for whatever links zub, and a layer that includes a
# folder it does not link fails to compile. zub_include_root(TARGET FOLDER SCOPE) makes
# <build>/include-roots/FOLDER/FOLDER a symbolic link to the source folder and gives the target that directory.
# Where no symbolic link can be made, the repository root stands in: everything still builds, unchecked.
include_guard(GLOBAL)
get_filename_component(zub_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZUB_REPOSITORY_ROOT "${zub_root}" CACHE INTERNAL "the repository's root, for include roots and the zub package")

function(zub_include_root target folder scope)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
  get_property(made GLOBAL PROPERTY "ZUB_INCLUDE_ROOT_${folder}")
  if(NOT made)
    file(MAKE_DIRECTORY "${root}")
    file(REMOVE "${root}/${folder}")
    file(CREATE_LINK "${ZUB_REPOSITORY_ROOT}/${folder}" "${root}/${folder}" RESULT failed SYMBOLIC)
    if(failed)
      message(STATUS "include roots: no symbolic links (${failed}); ${folder}/ is reached from the repository root")
      set(root "${ZUB_REPOSITORY_ROOT}")
    endif()
    set_property(GLOBAL PROPERTY "ZUB_INCLUDE_ROOT_${folder}" "${root}")
  else()
    set(root "${made}")
  endif()
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
