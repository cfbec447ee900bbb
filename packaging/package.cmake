# The Debian package: `cpack --preset release` (make package) writes
# build/velk-embedder-ui_<version>_<arch>.deb.
set(VELK_PACKAGE_MAINTAINER "Velk Embedder maintainers <maintainers@velk-embedder.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything cmake --install installs, plus the conffiles under /etc.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};package_conffiles;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time libraries are found by dpkg-shlibdeps from the program itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS nginx)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "web dashboard server of the Velk Embedder search daemon
A small long-running server that hands browsers the dashboard of Velk
Embedder, an embedding and semantic-search daemon. It listens on one Unix
socket behind a reverse proxy and serves a built-in page from which a person
manages namespaces, loads a corpus, runs searches, embeddings and reranking,
browses the key-value store and follows the daemon's operation log.

The package installs the server, a sandboxed systemd service that runs it as
a user of its own, and an nginx site that mounts the dashboard under
/embedder/ on 127.0.0.1 port 8080.")

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
