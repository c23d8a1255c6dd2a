# `make package`: a Debian package built by CPack from what `cmake --install` installs, into
# /usr. Its dependencies are computed by dpkg-shlibdeps; the two the program only loads or uses
# at run time are recommended instead.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumaro maintainers <lumaro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "floating day planner for the desktop")
# The extended description, in lines short enough for a package's control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Lumaro is one translucent, rounded panel that floats above other windows\n"
       "near the top right of the screen and shows on every workspace. It keeps\n"
       "short tasks for today, for any day of a week or a month, or for no day at\n"
       "all. Unfinished tasks of past days move to today by themselves, tagged\n"
       "with how late they are.\n"
       "A tray icon shows and hides the panel, switches among four colour themes,\n"
       "turns login autostart on or off and exports the plan as Markdown. The\n"
       "interface is in Simplified Chinese, and all data stays on the machine in\n"
       "one SQLite file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray library is loaded with dlopen, which dpkg-shlibdeps cannot see; without the CJK font
# the Chinese interface draws as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1 | libappindicator3-1, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
