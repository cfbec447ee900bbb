# Install-time step: writes the systemd user unit as installed and installs it. The unit is
# deploy/velk-embedder-ui.service with three changes:
#   - its header comment says how to use the installed unit;
#   - ExecStart names the installed program, which is only known now (the prefix of make install
#     is /usr/local, the package's /usr);
#   - the socket goes in the shared directory that tmpfiles.d creates and the installed nginx site
#     proxies to, created group-writable so that nginx's workers can connect.
# Expects VELK_UNIT_SOURCE, VELK_UNIT_STAGED (a file in the build tree), VELK_BINDIR and
# VELK_INSTALLED_SOCKET_DIR; CMAKE_INSTALL_PREFIX is the prefix being installed to.

if(IS_ABSOLUTE "${VELK_BINDIR}")
  set(program "${VELK_BINDIR}/velk_embedder_ui")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VELK_BINDIR}/velk_embedder_ui")
endif()

file(READ "${VELK_UNIT_SOURCE}" unit)

string(REGEX MATCHALL "(^|\n)ExecStart=[^\n]*" exec_lines "${unit}")
list(LENGTH exec_lines exec_count)
if(NOT exec_count EQUAL 1)
  message(FATAL_ERROR "${VELK_UNIT_SOURCE}: expected one ExecStart= line, found ${exec_count}")
endif()

string(REGEX REPLACE "^(#[^\n]*\n)+" "" unit "${unit}")
string(REGEX REPLACE "\n#Environment=VELK_SOCKET_DIR=[^\n]*" "" unit "${unit}")
string(REGEX REPLACE "(^|\n)ExecStart=[^\n]*" "\\1ExecStart=${program}
# The shared socket directory (tmpfiles.d/velk-embedder-ui.conf) that the installed nginx site
# proxies to. Files are created group-writable: the socket takes the directory's group, www-data,
# so nginx's workers can connect; log files keep the user's own group.
Environment=VELK_SOCKET_DIR=${VELK_INSTALLED_SOCKET_DIR}
UMask=0002
# The sandbox below keeps the file system read-only but for the paths it names; the shared socket
# directory is one more.
ReadWritePaths=${VELK_INSTALLED_SOCKET_DIR}" unit "${unit}")

set(header "# systemd user unit for the velk_embedder_ui dashboard server, as installed.
#   start now and at every login:  systemctl --user enable --now velk-embedder-ui
# The server listens on ${VELK_INSTALLED_SOCKET_DIR}/velk_embedder/ui.sock, the socket that the
# installed nginx site (/etc/nginx/sites-available/velk-embedder-ui.conf) proxies to.
# See velk_embedder_ui(1).
")

file(WRITE "${VELK_UNIT_STAGED}" "${header}${unit}")
file(INSTALL "${VELK_UNIT_STAGED}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
