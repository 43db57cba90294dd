# Installation (cmake --install) and the Debian packages (cpack), from the top-level directory.
#
# Three components, split as Debian splits such things:
#   broker  -> filebroker                 the broker, filebroker-mcp, filebroker-cli, man pages, docs,
#                                         bash completion
#                                         (bash-completion recommended)
#   dev     -> libfilebroker-client-dev   header, static library, pkg-config and CMake files
#   python  -> python3-filebroker         the Python module where the system python3 imports it
# Build the packages from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF, so the
# client's default broker path is /usr/bin/filebroker and no test is built (scripts/package-test.sh).

install(TARGETS filebroker filebroker-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT broker)
# The README with docs/ below it, as in the source tree, so that the README's references hold.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT broker)
install(FILES docs/PROTOCOL.md docs/SECURITY.md docs/MCP.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT broker)
if(FILEBROKER_HAS_STATIC_PIE)
  install(FILES packaging/filebroker.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME filebroker COMPONENT broker)
endif()
install(FILES client/filebroker-cli.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME filebroker-cli COMPONENT broker)

# Debian policy wants man pages and changelogs compressed, reproducibly (-n: no name or time stamp).
set(FILEBROKER_GZ_DIR ${PROJECT_BINARY_DIR}/gz)
function(filebroker_gzip source output)
  add_custom_command(OUTPUT ${FILEBROKER_GZ_DIR}/${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${FILEBROKER_GZ_DIR}
                     COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source} > ${FILEBROKER_GZ_DIR}/${output}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source})
endfunction()
filebroker_gzip(docs/filebroker.1 filebroker.1.gz)
filebroker_gzip(docs/filebroker-cli.1 filebroker-cli.1.gz)
filebroker_gzip(docs/filebroker-mcp.1 filebroker-mcp.1.gz)
filebroker_gzip(packaging/changelog changelog.gz)
add_custom_target(filebroker_compressed_docs ALL DEPENDS ${FILEBROKER_GZ_DIR}/filebroker.1.gz
                  ${FILEBROKER_GZ_DIR}/filebroker-cli.1.gz ${FILEBROKER_GZ_DIR}/filebroker-mcp.1.gz
                  ${FILEBROKER_GZ_DIR}/changelog.gz)
install(FILES ${FILEBROKER_GZ_DIR}/filebroker.1.gz ${FILEBROKER_GZ_DIR}/filebroker-cli.1.gz
        ${FILEBROKER_GZ_DIR}/filebroker-mcp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT broker)

# Every package carries the licence (machine-readable copyright file) and the changelog.
set(FILEBROKER_DEB_NAMES filebroker libfilebroker-client-dev python3-filebroker)
set(FILEBROKER_COMPONENTS broker dev python)
foreach(package component IN ZIP_LISTS FILEBROKER_DEB_NAMES FILEBROKER_COMPONENTS)
  install(FILES packaging/copyright ${FILEBROKER_GZ_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${FILEBROKER_COMPONENTS})
set(CPACK_PACKAGE_NAME filebroker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "filebroker developers <filebroker@example.org>")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(FILEBROKER_EXACT "filebroker (= ${PROJECT_VERSION})")
# Descriptions: a synopsis line, then paragraphs that CPack indents as Debian wants.
set(FILEBROKER_ABOUT
    "filebroker gives the program that starts it bounded, read-only access to local\nfiles and folders over JSON lines on standard input and output. It never\nfollows a symbolic link, never serves a special file, a hard-linked file or a\nmember on another device, and verifies every object again before every use.")

set(CPACK_DEBIAN_BROKER_PACKAGE_SECTION utils)
# Runtime dependencies come from the executables themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_BROKER_PACKAGE_SHLIBDEPS ON)
# The completion is installed where bash-completion looks; without it, nothing reads the file.
set(CPACK_DEBIAN_BROKER_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_BROKER_DESCRIPTION
    "read-only file broker speaking JSON lines\n${FILEBROKER_ABOUT}\n\nThis package holds the broker, filebroker-cli to use it from a shell,\nfilebroker-mcp to serve files to AI-agent hosts over the Model Context\nProtocol with the same guarantees, and their manual pages.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost-json1.81-dev, ${FILEBROKER_EXACT}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "C++ client library of the filebroker read-only file broker\n${FILEBROKER_ABOUT}\n\nThis package holds the C++ client library (static), its header\n<filebroker/client.h>, and its pkg-config and CMake package files\n(find_package(filebroker), target filebroker::client). The headers need C++17\nor later.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${FILEBROKER_EXACT}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/python3-filebroker/postinst
                                              ${PROJECT_SOURCE_DIR}/packaging/python3-filebroker/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python client of the filebroker read-only file broker\n${FILEBROKER_ABOUT}\n\nThis package holds the Python 3 package filebroker_client (standard library\nonly, typed), which starts /usr/bin/filebroker by default.")
include(CPack)
