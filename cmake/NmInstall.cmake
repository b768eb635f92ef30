# What `cmake --install` puts under the prefix, and the Debian packages CPack builds from it:
#   nmicent-server  the application server and its bridge, the docs, example settings and the
#                   systemd units (component "server");
#   nmicent-host    the suite's host program with the module (component "host").
# Included after every layer, so the targets exist; a target a partial tree lacks is skipped.

include(GNUInstallDirs)

install(TARGETS nmicent-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS nivara-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS CNmIcEnt LIBRARY DESTINATION ${NM_MODULE_INSTALL_DIR} COMPONENT host
        NAMELINK_SKIP)
# Our own code is linked statically into these three, so they need no RPATH of ours: the installed
# copies carry none (CMake drops the build tree's) and find only the system's libraries; the host
# finds the module by its path. The packaging stage of CI checks both.

install(FILES README.md docs/server.md docs/interface-file.md docs/decisions.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT server)
install(FILES packaging/examples/nmicent-server.ini packaging/examples/Clases.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT server)
# The CSV files of a first set-up without the demo (docs/server.md).
install(FILES docs/examples/cuentas.csv docs/examples/centros-costos.csv
              docs/examples/procesos.csv docs/examples/movimientos.csv
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT server)

# The units name the installed program and docs by their full paths, made at install time: the
# prefix is the one given to `cmake --install --prefix`, or /usr in the packages.
foreach(unit IN ITEMS nmicent-server nmicent-bridge)
  install(CODE "
    set(NM_SERVER_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nmicent-server\")
    set(NM_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.service.in\"
                   \"${PROJECT_BINARY_DIR}/packaging/${unit}.service\" @ONLY)"
    COMPONENT server)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/nmicent-server.service
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${PROJECT_BINARY_DIR}/packaging/nmicent-bridge.service
        DESTINATION lib/systemd/user COMPONENT server)

# ---- Debian packages (cpack -G DEB) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nmicent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Equipo de la interfaz contable <nomina@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Payroll accounting interface")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link come from dpkg-shlibdeps; what they load at run time (Qt's SQL
# drivers and platform plug-ins) is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME nmicent-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "Application server of the payroll accounting interface (gRPC, SQLite or PostgreSQL), with its local bridge, systemd units and example settings.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite, adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "libqt6sql6-psql, sqlite3")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_HOST_PACKAGE_NAME nmicent-host)
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "The suite's host program with the payroll accounting interface module (libCNmIcEnt.so).")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "fonts-liberation")
# The bridge (for protocols other than DCOM) is in the server's package.
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "nmicent-server")
include(CPack)
