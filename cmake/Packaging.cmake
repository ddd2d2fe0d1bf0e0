# The Debian package (CPack's DEB generator): `cpack -G DEB` in a build tree
# configured with CMAKE_INSTALL_PREFIX=/usr makes feedposter_VERSION_ARCH.deb.
# scripts/package.sh does the whole build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME feedposter)
set(CPACK_PACKAGE_VENDOR "the feedposter developers")
set(CPACK_PACKAGE_CONTACT "feedposter developers <feedposter@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_VERSION ${FEEDPOSTER_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${FEEDPOSTER_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# The synopsis, then the extended description (CPack indents its lines and
# writes the empty one as " .").
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bot posting new JSON Feed entries to Lemmy")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "feedposter reads a list of JSON Feed documents and posts the newest entry of
each one that has not been posted yet as a link post to a community of a
Lemmy instance, in cycles of at least a minute. It runs unattended as a
systemd service under a system user of its own.

feedposter-check shows what the bot would do in its working directory
without posting anything.")
# The libraries come from dpkg-shlibdeps; the system user is made by
# systemd-sysusers, which any of these provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# Maintainer scripts and the conffile list, with the modes dpkg expects.
set(_fp_control ${CMAKE_BINARY_DIR}/debian-control)
file(WRITE ${_fp_control}/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/feedposter\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_fp_control}/conffiles ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
