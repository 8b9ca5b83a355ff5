# Installing (cmake --install, CMAKE_INSTALL_PREFIX and DESTDIR honoured) and the two .debs
# (cpack): "muzyka", the player with its menu entry, icons, AppStream metadata and manual, and
# "muzyka-server", the server with its manual and systemd units, so that a music machine
# without a screen needs no Qt and a desktop that only plays needs no server.
include(GNUInstallDirs)
install(TARGETS muzyka RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
install(TARGETS muzyka-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/assets/muzyka.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT player)
install(FILES ${CMAKE_SOURCE_DIR}/assets/org.muzyka.Muzyka.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT player)
foreach(size 16 32 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icon_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME muzyka.png COMPONENT player)
endforeach()

# Manuals and changelogs, compressed as Debian keeps them (no time stamp in the gzip header).
function(muzyka_gzip source output)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${output} COMMAND gzip -9 -n -c ${source} > ${CMAKE_BINARY_DIR}/${output}
                     DEPENDS ${source} VERBATIM)
endfunction()
muzyka_gzip(${CMAKE_SOURCE_DIR}/docs/muzyka.1 muzyka.1.gz)
muzyka_gzip(${CMAKE_SOURCE_DIR}/docs/muzyka-server.1 muzyka-server.1.gz)
muzyka_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/muzyka.1.gz ${CMAKE_BINARY_DIR}/muzyka-server.1.gz
                                              ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/muzyka.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
install(FILES ${CMAKE_BINARY_DIR}/muzyka-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
foreach(component player server)
  set(package muzyka)
  if(component STREQUAL server)
    set(package muzyka-server)
  endif()
  # The README is the guide from installing to hearing your music: with both packages.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The server's units, both off until enabled: one for a user's own music (a user unit), one
# for a machine without logins (a system unit, as the system user muzyka).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/muzyka-server.service DESTINATION lib/systemd/user COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/muzyka-server-system.service DESTINATION /lib/systemd/system
        RENAME muzyka-server.service COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/muzyka-server.sysusers DESTINATION lib/sysusers.d RENAME muzyka-server.conf
        COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL player server)
set(CPACK_PACKAGE_NAME muzyka)
set(CPACK_PACKAGE_VENDOR "Muzyka")
set(CPACK_PACKAGE_CONTACT "Muzyka developers <muzyka@muzyka.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://muzyka.example.org/")
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME muzyka)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME muzyka-server)
set(CPACK_COMPONENT_PLAYER_DESCRIPTION "skinned player for a VKontakte-style music service
Muzyka searches the tracks of a music service, plays them as network streams
with a live spectrum, a title clock and a volume bar, and saves a track as an
MP3 file. It plays the music of a muzyka-server on the same machine or on
another one of a home network, over HTTPS with the server's key pinned.")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "server of your own music folders for Muzyka
muzyka-server indexes the tags of the music folders it is given and answers
the Muzyka player as the music service did: the login, the search and the
streams, any common audio format made MP3 on the way. Across a home network
it speaks HTTPS only, with a certificate it makes itself. A systemd user
unit serves ~/Music, and a system unit serves /srv/music as the system user
muzyka; both are off until enabled.")
# Loaded at run time, so no library dependency names them: the window system's plugin, the font,
# libcurl (opened once the window is painted) and the sound device's libraries (opened when the
# device output is asked for).
set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-dejavu-core, libcurl4, libpulse0, libportaudio2, libasound2, libjack-jackd2-0 | libjack0")
# DNS-SD goes through the Avahi daemon: the server announces itself, the player finds it.
set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/muzyka-server/postinst
    ${CMAKE_SOURCE_DIR}/packaging/muzyka-server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
