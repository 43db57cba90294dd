# Installation (cmake --install) and the Debian package (cpack), from the top-level directory.
include(GNUInstallDirs)

install(TARGETS filebroker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/filebroker.1 docs/filebroker-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/PROTOCOL.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME filebroker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only file broker speaking JSON lines over stdin and stdout")
set(CPACK_PACKAGE_DESCRIPTION
    "filebroker gives a client program bounded, read-only access to local files and folders without ever following a symbolic link. Includes the C++ client library, filebroker-cli and a Python client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "filebroker developers <filebroker@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Runtime dependencies come from the executables themselves (dpkg-shlibdeps): whichever of libc,
# libstdc++, libboost-json and libicu they link dynamically.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
include(CPack)
