# What `cmake --install` puts where (component "installer") and the Debian package CPack makes of
# it: the installer, its private web-log library, the polkit action, a desktop entry, the icon and
# the manual page and the package's documents. `scripts/package.sh` builds the package and checks it with lintian.
include(GNUInstallDirs)

# Private to the package, so the executable finds it through an $ORIGIN run path.
set(INSTALLER_PRIVATE_LIBDIR lib/lumarest-installer)
set(INSTALLER_PACKAGE_MAINTAINER "Lumarest installer developers <installer@lumarest.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME lumarest-installer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${INSTALLER_BRAND_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "online installer of ${INSTALLER_SOFTWARE_NAME}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
     "A small window that downloads ${INSTALLER_SOFTWARE_NAME} over the network,"
     "checks its digest and signature, installs it and starts it. The web-log"
     "library it carries reports usage events for other programs too.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};installer;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INSTALLER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: pkexec for administrator rights, xdg-open for addresses, fonts to draw
# text with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, xdg-utils, fonts-noto-core | fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(_packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_packaging_dir}/lumarest-installer.desktop.in
               ${_packaging_out}/lumarest-installer.desktop @ONLY)
configure_file(${_packaging_dir}/copyright.in ${_packaging_out}/copyright @ONLY)
# Debian wants the changelog and manual pages compressed, without a time stamp in the header.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(compressed changelog lumarest-installer.1)
  configure_file(${_packaging_dir}/${compressed}.in ${_packaging_out}/${compressed} @ONLY)
  execute_process(COMMAND ${GZIP_PROGRAM} -9nkf ${_packaging_out}/${compressed}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${_packaging_out}/lumarest-installer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT installer)
install(FILES ${INSTALLER_SKIN_ICON} RENAME lumarest-installer.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT installer)
install(FILES ${_packaging_out}/lumarest-installer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT installer)
install(FILES ${_packaging_out}/copyright ${_packaging_out}/changelog.gz DESTINATION ${_doc_dir}
        COMPONENT installer)

include(CPack)
