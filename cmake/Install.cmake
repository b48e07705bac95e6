# Installation: the exported headers and the host stand-in's headers under
# include/zpwkw, both shared libraries, the tools, a CMake package
# (find_package(zpwkw CONFIG) gives zpwkw::zpwkw) and zpwkw.pc.
include(CMakePackageConfigHelpers)

set(ZPWKW_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zpwkw)

file(GLOB _zpwkw_headers ${PROJECT_SOURCE_DIR}/zpwkw/include/*.h)
file(GLOB _zpwkw_host_headers ${PROJECT_SOURCE_DIR}/zpwkw/host/include/*.h)
install(FILES ${_zpwkw_headers} ${_zpwkw_host_headers}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zpwkw COMPONENT dev)

install(TARGETS zpwkw dodazez EXPORT zpwkwTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zpwkw)

# Every command-line tool that the build defines.
foreach(_tool zpwkw-export zpwkw-dict zpwkw-forms zpwkw-gendb zpwkw-db)
  if(TARGET ${_tool})
    install(TARGETS ${_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

install(EXPORT zpwkwTargets NAMESPACE zpwkw:: DESTINATION ${ZPWKW_INSTALL_CMAKEDIR} COMPONENT dev)

file(WRITE ${PROJECT_BINARY_DIR}/zpwkwConfig.cmake.in [=[
@PACKAGE_INIT@
# zpwkw::zpwkw is the library; zpwkw::dodazez, the host library it builds on,
# comes with it.
include("${CMAKE_CURRENT_LIST_DIR}/zpwkwTargets.cmake")
check_required_components(zpwkw)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/zpwkwConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zpwkwConfig.cmake
  INSTALL_DESTINATION ${ZPWKW_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zpwkwConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zpwkwConfig.cmake ${PROJECT_BINARY_DIR}/zpwkwConfigVersion.cmake
        DESTINATION ${ZPWKW_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config file; paths follow the prefix given to cmake --install, since the
# prefix is found from where the file itself lies (lib/pkgconfig/ or deeper).
set(ZPWKW_PC_UP "..")
string(REPLACE "/" ";" _libdir_parts "${CMAKE_INSTALL_LIBDIR}")
foreach(_part ${_libdir_parts})
  string(APPEND ZPWKW_PC_UP "/..")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/zpwkw.pc.in [=[
prefix=${pcfiledir}/@ZPWKW_PC_UP@
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: zpwkw
Description: Client data export of a tax preparation product as XML
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzpwkw -ldodazez
Cflags: -I${includedir}/zpwkw
]=])
configure_file(${PROJECT_BINARY_DIR}/zpwkw.pc.in ${PROJECT_BINARY_DIR}/zpwkw.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zpwkw.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The tools' manual pages; the sample (database, requests, the built
# reference files and their text sources) and the schemas under
# share/zpwkw, so that an installed program runs the README's example.
file(GLOB _zpwkw_man_pages ${PROJECT_SOURCE_DIR}/docs/man/*.1)
install(FILES ${_zpwkw_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
set(_zpwkw_sample ${CMAKE_INSTALL_DATADIR}/zpwkw/sample)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/sample/db ${PROJECT_SOURCE_DIR}/data/sample/requests
        DESTINATION ${_zpwkw_sample} COMPONENT runtime FILES_MATCHING PATTERN "*.xml")
install(FILES ${PROJECT_SOURCE_DIR}/data/sample/request.xml DESTINATION ${_zpwkw_sample} COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/sample/refs/ZP1W1_23.ZPE ${PROJECT_BINARY_DIR}/sample/refs/ZP1WFO23
              ${PROJECT_SOURCE_DIR}/data/sample/refs/ZP1W1_23.dict
              ${PROJECT_SOURCE_DIR}/data/sample/refs/ZP1WFO23.forms
        DESTINATION ${_zpwkw_sample}/refs COMPONENT runtime)
file(GLOB _zpwkw_schemas ${PROJECT_SOURCE_DIR}/docs/schema/*.xsd ${PROJECT_SOURCE_DIR}/docs/schema/*.json)
install(FILES ${_zpwkw_schemas} DESTINATION ${CMAKE_INSTALL_DATADIR}/zpwkw/schema COMPONENT runtime)
