# What `cmake --install` puts beside the program, each file named by the application id: the
# desktop entry and the D-Bus service file (written at install time, so that they name the
# prefix installed into), the metainfo, the icons, the manual page and the package documents.
include(GNUInstallDirs)

set(LUMARO_APP_ID app.lumaro.desktop)
# The date of the release whose version project() gives; the metainfo and the manual page show it.
set(LUMARO_RELEASE_DATE 2026-12-16)
set(DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(DATA_OUT ${CMAKE_BINARY_DIR}/data)

configure_file(${DATA_DIR}/${LUMARO_APP_ID}.metainfo.xml.in ${DATA_OUT}/${LUMARO_APP_ID}.metainfo.xml
               @ONLY)
configure_file(${DATA_DIR}/lumaro.1.in ${DATA_OUT}/lumaro.1 @ONLY)
configure_file(${DATA_DIR}/changelog.in ${DATA_OUT}/changelog @ONLY)

# The icons: PNGs rendered from the one scalable emblem.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(ICON_SVG ${DATA_DIR}/icons/hicolor/scalable/apps/${LUMARO_APP_ID}.svg)
set(data_outputs "")
foreach(size 16 24 32 48 64 128 256)
  set(png ${DATA_OUT}/icons/${size}x${size}/${LUMARO_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DATA_OUT}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ICON_SVG}
    DEPENDS ${ICON_SVG}
    VERBATIM)
  list(APPEND data_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Compressed as Debian wants them, and reproducibly: no file name, no time stamp.
find_program(GZIP gzip REQUIRED)
foreach(doc lumaro.1 changelog)
  add_custom_command(
    OUTPUT ${DATA_OUT}/${doc}.gz
    COMMAND ${GZIP} -9nkf ${DATA_OUT}/${doc}
    DEPENDS ${DATA_OUT}/${doc}
    VERBATIM)
  list(APPEND data_outputs ${DATA_OUT}/${doc}.gz)
endforeach()
add_custom_target(data ALL DEPENDS ${data_outputs})

# First, so that a prefix they cannot name stops the install before anything is installed.
install(CODE "
  set(LUMARO_DATA_DIR \"${DATA_DIR}\")
  set(LUMARO_INSTALL_OUT \"${DATA_OUT}/install\")
  set(LUMARO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/WriteInstallPaths.cmake)
install(TARGETS lumaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DATA_OUT}/install/${LUMARO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${DATA_OUT}/install/${LUMARO_APP_ID}.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${DATA_OUT}/${LUMARO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${DATA_OUT}/lumaro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${DATA_DIR}/copyright ${DATA_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
