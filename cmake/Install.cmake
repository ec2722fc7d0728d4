# Install rules: the binary, the man page, the example site, the systemd unit and the guides.
# `cmake --install BUILD --prefix /usr/local` lays them out under the usual prefixes; packagers
# pass DESTDIR as usual.
include(GNUInstallDirs)

install(TARGETS tallowmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/tallowmere.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The example site is a complete working directory; its old log is not part of it, the server
# creates logs/ (and its files) when it starts.
install(DIRECTORY example/options example/www
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmere/example)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmere/example/logs)

# The unit and the load-balancer example are templates to copy, not files that take effect by
# being installed, so they go with the documentation. The documentation keeps the layout of the
# sources (docs/, packaging/ beside the README), so the README's pictures and links work where it
# is installed.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/scaling.md docs/listing.png docs/window.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES packaging/tallowmere.service packaging/haproxy-example.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/packaging)
