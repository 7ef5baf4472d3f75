include(CMakePackageConfigHelpers)

set(VORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VornL3Unicast)
install(TARGETS orv vornplatform VornL3Unicast EXPORT VornL3UnicastTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The runtime's rooms install side by side: consumers see one <Orv/...> folder.
foreach(dir ${VORN_ORV_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/platform/include)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(DIRECTORY ${VORN_GEN_DIR}/include/ ${VORN_LIB_INCLUDE_DIRS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VornL3UnicastTargets NAMESPACE VornL3Unicast:: DESTINATION ${VORN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornL3UnicastConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VornL3UnicastConfig.cmake INSTALL_DESTINATION ${VORN_CMAKE_DIR})
# Before 1.0 a minor release may break its users, so only the same minor version matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornL3UnicastConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornL3UnicastConfig.cmake
  ${PROJECT_BINARY_DIR}/VornL3UnicastConfigVersion.cmake DESTINATION ${VORN_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so it stays right wherever the
# tree is installed (cmake --install --prefix) or moved. Its libraries carry the run path
# that lets a program built with it start without LD_LIBRARY_PATH.
set(VORN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${VORN_PC_DIR})
  set(VORN_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /root/${VORN_PC_DIR} /root)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(VORN_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(VORN_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(VORN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/VornL3Unicast.pc.in ${PROJECT_BINARY_DIR}/VornL3Unicast.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VornL3Unicast.pc DESTINATION ${VORN_PC_DIR})
