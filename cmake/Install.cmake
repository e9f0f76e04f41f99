include(CMakePackageConfigHelpers)

install(TARGETS QuindleKit EXPORT QuindleKitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${QK_GENERATED_INCLUDE_DIR}/QuindleKit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include/QuindleKit)
  install(DIRECTORY include/QuindleKit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(EXPORT QuindleKitTargets NAMESPACE QuindleKit::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuindleKit)

configure_package_config_file(cmake/QuindleKitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuindleKitConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuindleKit)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuindleKitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuindleKitConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuindleKitConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QuindleKit)

configure_file(cmake/QuindleKit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/QuindleKit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuindleKit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
