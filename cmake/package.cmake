# The Debian package, built by CPack from the install rules (scripts/package.sh builds it
# with Debian's build flags). Its dependencies are read from the libraries the programs
# link (dpkg-shlibdeps); what the program reaches over D-Bus or runs is recommended: the
# secret service, and pkexec for installing updates of this package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvi developers")
set(CPACK_PACKAGE_CONTACT "${KORVI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interface layer between human and AI")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Korvi turns text into atoms: titled sections shown as cards on a pannable,\n"
  "zoomable canvas, with a hierarchy, links, colours and undo. Text comes from a\n"
  "chat model (Claude, GPT, Gemini or a local Ollama, on the user's own key) or\n"
  "from a web page that the Korvi browser extension sends to a local endpoint.\n"
  "Sessions, atoms and links are kept in a local SQLite database\; provider keys\n"
  "are kept in the desktop's secret service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
