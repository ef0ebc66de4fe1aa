# The Debian package of `make package`: the install rules above under /usr, its
# dependencies found by dpkg-shlibdeps, a stripped program, and no maintainer scripts
# (the desktop's own triggers refresh the menu and the icon cache). Its description
# lines stay within Debian's 80 columns.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CORVANE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane is a tray client for a cloud connectivity service. It signs you in
through the system browser, keeps the token in the desktop's credential store
(the Secret Service), registers the computer as an edge of your account and
keeps the separate edge agent running while you want it connected. A popup
from the tray icon shows whether the edge is online.")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

include(CPack)
