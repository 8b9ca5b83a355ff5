# Installing (cmake --install, CMAKE_INSTALL_PREFIX and DESTDIR honoured) and the .deb (cpack):
# the two programs, the menu entry, the icons in the hicolor sizes, the AppStream metadata and
# a man page for each program.
include(GNUInstallDirs)
install(TARGETS muzyka muzyka-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/muzyka.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/assets/org.muzyka.Muzyka.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icon_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME muzyka.png)
endforeach()
foreach(page muzyka muzyka-server)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page}.1.gz
                     COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/${page}.1 > ${CMAKE_BINARY_DIR}/${page}.1.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1 VERBATIM)
  list(APPEND MAN_PAGES ${CMAKE_BINARY_DIR}/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MAN_PAGES})
install(FILES ${MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME muzyka)
set(CPACK_PACKAGE_VENDOR "Muzyka")
set(CPACK_PACKAGE_CONTACT "Muzyka developers <muzyka@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "skinned player for a VKontakte-style music service, with a server for your own music")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the window system's plugin, the font,
# libcurl (opened once the window is painted) and the sound device's libraries (opened when the
# device output is asked for).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, libcurl4, libpulse0, libportaudio2, libasound2, libjack-jackd2-0 | libjack0")
include(CPack)
