# Install-time step: writes the systemd system unit as installed and installs it. The unit is
# deploy/velk-embedder-ui.service with two changes:
#   - its header comment says how to use the installed unit;
#   - ExecStart names the installed program, which is only known now (the prefix of make install
#     is /usr/local, the package's /usr).
# Expects VELK_UNIT_SOURCE, VELK_UNIT_STAGED (a file in the build tree) and VELK_BINDIR;
# CMAKE_INSTALL_PREFIX is the prefix being installed to.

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
string(REGEX REPLACE "(^|\n)ExecStart=[^\n]*" "\\1ExecStart=${program}" unit "${unit}")

set(header "# systemd unit of the velk_embedder_ui dashboard server, as installed.
#   create its user (once):   systemd-sysusers velk-embedder-ui.conf
#   start now and at boot:    systemctl enable --now velk-embedder-ui
# The server runs as the user velk-embedder-ui and listens on
# /run/velk-embedder-ui/velk_embedder/ui.sock, the socket that the installed nginx site
# (/etc/nginx/sites-available/velk-embedder-ui.conf) proxies to. See velk_embedder_ui(1).
")

file(WRITE "${VELK_UNIT_STAGED}" "${header}${unit}")
file(INSTALL "${VELK_UNIT_STAGED}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
