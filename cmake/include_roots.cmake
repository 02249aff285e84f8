# Include directories that hold one part of the repository each (a top folder, a zub folder or one zub header),
# so that a target reaches only the parts of the targets it links: `#include "zub/random.h"` resolves for whatever
# links zub, and a layer that includes a folder it does not link fails to compile. zub_include_root(TARGET PART
# SCOPE) makes <build>/include-roots/KEY/PART (KEY: PART with "-" for "/") a symbolic link to the source PART and
# gives the target the directory <build>/include-roots/KEY. Where no symbolic link can be made, the repository
# root stands in: everything still builds, unchecked.
include_guard(GLOBAL)
get_filename_component(zub_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZUB_REPOSITORY_ROOT "${zub_root}" CACHE INTERNAL "the repository's root, for include roots and the zub package")

function(zub_include_root target part scope)
  string(REPLACE "/" "-" key "${part}")
  set(root "${CMAKE_BINARY_DIR}/include-roots/${key}")
  get_property(made GLOBAL PROPERTY "ZUB_INCLUDE_ROOT_${key}")
  if(NOT made)
    get_filename_component(parent "${root}/${part}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(REMOVE "${root}/${part}")
    file(CREATE_LINK "${ZUB_REPOSITORY_ROOT}/${part}" "${root}/${part}" RESULT failed SYMBOLIC)
    if(failed)
      message(STATUS "include roots: no symbolic links (${failed}); ${part} is reached from the repository root")
      set(root "${ZUB_REPOSITORY_ROOT}")
    endif()
    set_property(GLOBAL PROPERTY "ZUB_INCLUDE_ROOT_${key}" "${root}")
  else()
    set(root "${made}")
  endif()
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
