# What `cmake --install` puts into the prefix, and the Debian package that
# `cpack -G DEB` makes of it:
#   bin/                                velmar, velmar-trace, velmar-capi-server
#   share/man/man1/                     their manual pages (gzip)
#   share/applications/velmar.desktop   the desktop entry (opens pcap and pcapng)
#   share/icons/hicolor/*/apps/         the icon, SVG and PNG
#   share/metainfo/                     the AppStream metainfo
#   share/mime/packages/velmar.xml      the pcapng type, which Debian 12's database lacks
#   share/velmar/                       the bundled capture and the screenshot
# The programs' own rules stand beside them (tools/, src/app/): bin, and
# velmar-extcap into Wireshark's extcap folder (VELMAR_EXTCAP_DIR).
include(GNUInstallDirs)

set(VELMAR_APP_ID "invalid.example.velmar")
set(VELMAR_SAMPLE_NAME "euro-isdn-session.pcap")
set(VELMAR_DATA_DIR "${CMAKE_INSTALL_DATADIR}/velmar")

install(FILES ${PROJECT_SOURCE_DIR}/samples/${VELMAR_SAMPLE_NAME} DESTINATION ${VELMAR_DATA_DIR})

# Manual pages: the version and the installed paths filled in.
set(VELMAR_MAN_SAMPLE "${CMAKE_INSTALL_FULL_DATADIR}/velmar/${VELMAR_SAMPLE_NAME}")
if(IS_ABSOLUTE "${VELMAR_EXTCAP_DIR}")
  set(VELMAR_MAN_EXTCAP_DIR "${VELMAR_EXTCAP_DIR}")
else()
  set(VELMAR_MAN_EXTCAP_DIR "${CMAKE_INSTALL_PREFIX}/${VELMAR_EXTCAP_DIR}")
endif()
set(VELMAR_MAN_DIR ${PROJECT_BINARY_DIR}/man)
# Every page is written into the build (the tests check them all); a page is
# installed with its program.
file(GLOB man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1.in)
set(man_gz "")
foreach(source ${man_sources})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.1\\.in$" "" program ${page})
  configure_file(${source} ${VELMAR_MAN_DIR}/${program}.1 @ONLY)
  if(TARGET ${program})
    # Installed compressed, as Debian's policy wants (man reads either).
    add_custom_command(OUTPUT ${VELMAR_MAN_DIR}/${program}.1.gz
                       COMMAND gzip -9nc ${VELMAR_MAN_DIR}/${program}.1 > ${VELMAR_MAN_DIR}/${program}.1.gz
                       DEPENDS ${VELMAR_MAN_DIR}/${program}.1 VERBATIM)
    list(APPEND man_gz ${VELMAR_MAN_DIR}/${program}.1.gz)
    install(FILES ${VELMAR_MAN_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(velmar_man_pages ALL DEPENDS ${man_gz})

if(TARGET velmar)
  install(FILES ${PROJECT_SOURCE_DIR}/data/velmar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/velmar-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME velmar.xml)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${VELMAR_DATA_DIR})

  # The icon: the SVG as drawn, and PNGs rendered from it at build time.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  install(FILES ${PROJECT_SOURCE_DIR}/data/velmar.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  set(icon_pngs "")
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/velmar.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/data/velmar.svg
                       DEPENDS ${PROJECT_SOURCE_DIR}/data/velmar.svg
                       COMMENT "Rendering the ${size}x${size} icon")
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(velmar_icons ALL DEPENDS ${icon_pngs})

  # AppStream: the screenshot's size read from its PNG header.
  file(READ ${PROJECT_SOURCE_DIR}/docs/screenshot.png png_header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${png_header}" 0 8 width_hex)
  string(SUBSTRING "${png_header}" 8 8 height_hex)
  math(EXPR VELMAR_SCREENSHOT_WIDTH "0x${width_hex}")
  math(EXPR VELMAR_SCREENSHOT_HEIGHT "0x${height_hex}")
  set(VELMAR_SCREENSHOT_URL "${VELMAR_UPDATES_URL}/screenshot.png"
      CACHE STRING "Web address of the screenshot named in the AppStream metainfo")
  configure_file(${PROJECT_SOURCE_DIR}/data/velmar.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/data/${VELMAR_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/data/${VELMAR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The Debian package. Its dependencies: what dpkg-shlibdeps finds the
# programs linked with; libcapi20, which they load by name for a live trace
# (so shlibdeps cannot see it); Qt's German texts for the dialogs, and the
# platform plugins without which the window cannot open on a desktop.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmar developers")
set(CPACK_PACKAGE_CONTACT "${VELMAR_SUPPORT_EMAIL}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Velmar developers <${VELMAR_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor for the ISDN D channel, live through CAPI or from captures")
# The lines below the summary, which cpack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmar registers as a CAPI 2.0 application, switches on the adapter's\n\
D-channel trace and shows every frame decoded (Q.921, Q.931) in a\n\
coloured trace window. velmar-trace prints the same lines without a\n\
display. pcap and pcapng captures are replayed the same way.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcapi20-3")
if(TARGET velmar)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-translations-l10n, qt6-qpa-plugins")
endif()
# libcapi20 is loaded only to trace a local controller; a remote CAPI needs none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcapi20-3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireshark")
# Paths written into the installed files (the manual pages, Wireshark's
# extcap folder) come from the configured prefix: the package is made from a
# tree configured with -DCMAKE_INSTALL_PREFIX=/usr, and cpack refuses others.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)
