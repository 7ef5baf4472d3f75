include(CMakePackageConfigHelpers)

install(TARGETS orv vornplatform VornL3Unicast EXPORT VornL3UnicastTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/orv/include/ ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${VORN_GEN_DIR}/include/ ${VORN_LIB_INCLUDE_DIRS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VornL3UnicastTargets NAMESPACE VornL3Unicast::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornL3Unicast)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornL3UnicastConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VornL3UnicastConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornL3Unicast)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornL3UnicastConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornL3UnicastConfig.cmake
  ${PROJECT_BINARY_DIR}/VornL3UnicastConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VornL3Unicast)
configure_file(${PROJECT_SOURCE_DIR}/cmake/VornL3Unicast.pc.in ${PROJECT_BINARY_DIR}/VornL3Unicast.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VornL3Unicast.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
