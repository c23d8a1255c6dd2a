# Runs at install time: writes the desktop entry and the D-Bus service file, which name the
# installed program, for the prefix being installed into (`cmake --install --prefix` needs no
# second build and leaves no stale path).
# REQUIRES: LUMARO_DATA_DIR, LUMARO_INSTALL_OUT, LUMARO_BINDIR (relative to the prefix)
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "The install prefix must be an absolute path (it is ${CMAKE_INSTALL_PREFIX}): "
                      "the desktop entry and the D-Bus service name the program by it.")
endif()
set(exec "${CMAKE_INSTALL_PREFIX}/${LUMARO_BINDIR}/lumaro")
if(exec MATCHES "[\"'\\\\$`%]")
  message(FATAL_ERROR "The install path ${exec} holds a quote, backslash, dollar or percent "
                      "sign, which a desktop entry's Exec cannot name as it is.")
endif()
if(exec MATCHES "[ \t]")
  set(exec "\"${exec}\"")
endif()
foreach(file app.lumaro.desktop.desktop app.lumaro.desktop.service)
  configure_file(${LUMARO_DATA_DIR}/${file}.in ${LUMARO_INSTALL_OUT}/${file} @ONLY)
endforeach()
