# What every shared library of the project carries for its users: the language level its
# headers need (so a consumer needs nothing but target_link_libraries), a version and an ABI
# version in its SONAME, and a run path that finds its sibling libraries where they are
# installed. Before 1.0 every minor release may change the ABI, so it is part of the SONAME.
# Nothing in the project relies on a symbol of one of its libraries being replaced from
# outside, so calls inside a library go straight to their target (and may be inlined) instead
# of through the procedure linkage table.
function(vorn_shared_library)
  foreach(target ${ARGN})
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      INSTALL_RPATH "$ORIGIN")
  endforeach()
endfunction()

# <VornL3Unicast/Version.h>: the version macros, from the project version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in
  ${VORN_GEN_DIR}/include/VornL3Unicast/Version.h @ONLY)
