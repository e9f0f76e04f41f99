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

# The .pc file finds the prefix from where it is installed (pkg-config's pcfiledir), so that
# `cmake --install --prefix` anywhere gives a file that points at that prefix. Absolute
# install folders are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH QK_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QK_PC_UP "${QK_PC_UP}")
  set(QK_PC_PREFIX "\${pcfiledir}/${QK_PC_UP}")
  set(QK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/QuindleKit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/QuindleKit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuindleKit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
