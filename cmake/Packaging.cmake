# Installation (GNU layout) and the Debian package.
#
#   cmake --install build/release --prefix /usr/local      the binary, resources, desktop files
#   (cd build/release && cpack)                             tarnwick_<version>_amd64.deb
#
# The installed binary finds its resources relative to itself (../share/tarnwick/resources), so
# the tree can be installed under any prefix or unpacked anywhere. Installing does not build
# everything first (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY): build `tarnwick` and `package_files`
# (or the whole tree) before installing or packing.
include(GNUInstallDirs)

set(TW_SHARE ${CMAKE_INSTALL_DATADIR})
set(TW_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(TW_GENERATED ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${TW_SHARE}/tarnwick/resources
        PATTERN CMakeLists.txt EXCLUDE
        PATTERN "*.py" EXCLUDE
        PATTERN example EXCLUDE)
install(FILES ${TW_PACKAGING}/tarnwick.desktop DESTINATION ${TW_SHARE}/applications)
install(FILES ${TW_PACKAGING}/tarnwick-mime.xml DESTINATION ${TW_SHARE}/mime/packages RENAME tarnwick.xml)
install(FILES ${TW_PACKAGING}/icons/tarnwick.svg DESTINATION ${TW_SHARE}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${TW_PACKAGING}/icons/tarnwick-${size}.png
          DESTINATION ${TW_SHARE}/icons/hicolor/${size}x${size}/apps RENAME tarnwick.png)
endforeach()

# The manual page and bash completion come from the binary's own command-line definition;
# the changelog and the man page are compressed the Debian way (gzip -9n: no name, no time).
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${TW_GENERATED}/tarnwick.1.gz ${TW_GENERATED}/tarnwick.bash ${TW_GENERATED}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_GENERATED}
  COMMAND tarnwick --man-page > ${TW_GENERATED}/tarnwick.1
  COMMAND ${GZIP_PROGRAM} -9nf ${TW_GENERATED}/tarnwick.1
  COMMAND tarnwick --bash-completion > ${TW_GENERATED}/tarnwick.bash
  COMMAND ${GZIP_PROGRAM} -9nc ${TW_PACKAGING}/changelog > ${TW_GENERATED}/changelog.gz
  DEPENDS tarnwick ${TW_PACKAGING}/changelog
  COMMENT "Writing the manual page and the bash completion"
  VERBATIM)
add_custom_target(package_files ALL DEPENDS ${TW_GENERATED}/tarnwick.1.gz ${TW_GENERATED}/tarnwick.bash
                                          ${TW_GENERATED}/changelog.gz)
install(FILES ${TW_GENERATED}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TW_GENERATED}/tarnwick.bash DESTINATION ${TW_SHARE}/bash-completion/completions RENAME tarnwick)
install(FILES ${TW_PACKAGING}/copyright ${TW_GENERATED}/changelog.gz ${CMAKE_SOURCE_DIR}/docs/conformance.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <packages@tarnwick.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM workstation: local archive, viewer and DICOM network node")
set(CPACK_PACKAGE_DESCRIPTION "Tarnwick keeps a local archive of DICOM studies, imports folders, files and zip
archives, receives, sends, queries and retrieves studies on the network, and
shows them: slices with window/level and colour tables, multi-planar
reformats, volume rendering and measurements.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-droid-fallback, xdg-utils")
include(CPack)
