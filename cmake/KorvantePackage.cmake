# What `make package` installs, and the Debian package CPack makes of it: the program in
# /usr/bin, the menu entry, the icon (SVG plus PNG sizes drawn from it here), the manual page,
# and the copyright and changelog files Debian asks of every package.
include(GNUInstallDirs)

set(KORVANTE_PACKAGE_MAINTAINER "Equipo KORVANTE <korvante@example.org>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

find_program(KORVANTE_RSVG_CONVERT rsvg-convert)
find_program(KORVANTE_GZIP gzip)
if(NOT KORVANTE_RSVG_CONVERT OR NOT KORVANTE_GZIP)
  message(STATUS "rsvg-convert (librsvg2-bin) or gzip missing: no install rules, no package")
  return()
endif()

set(share "${PROJECT_SOURCE_DIR}/app/share")
set(out "${PROJECT_BINARY_DIR}/package-files")
file(MAKE_DIRECTORY "${out}")
set(generated "")

foreach(size IN ITEMS 16 24 32 48 64 128 256)
  set(png "${out}/icons/${size}x${size}/korvante.png")
  add_custom_command(OUTPUT "${png}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/icons/${size}x${size}"
                     COMMAND "${KORVANTE_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${share}/korvante.svg"
                     DEPENDS "${share}/korvante.svg" VERBATIM)
  list(APPEND generated "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in" "${out}/changelog" @ONLY)
# gzip -n keeps the name and time out of the archive: the same page gives the same bytes.
foreach(page IN ITEMS "${share}/korvante.1" "${out}/changelog")
  get_filename_component(name "${page}" NAME)
  add_custom_command(OUTPUT "${out}/${name}.gz"
                     COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" "${KORVANTE_GZIP}" "${page}" "${out}/${name}.gz"
                     DEPENDS "${page}" VERBATIM)
  list(APPEND generated "${out}/${name}.gz")
endforeach()
add_custom_target(korvante_package_files ALL DEPENDS ${generated})

install(TARGETS korvante RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${share}/korvante.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${share}/korvante.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${out}/korvante.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright" "${out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/korvante")
# The users' guide, with the pictures it shows.
install(FILES "${PROJECT_SOURCE_DIR}/docs/guia.md" "${PROJECT_SOURCE_DIR}/docs/buscador.png"
              "${PROJECT_SOURCE_DIR}/docs/dashboard.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/korvante")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvante)
set(CPACK_PACKAGE_VENDOR KORVANTE)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KORVANTE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds business leads in Argentina and contacts them on WhatsApp")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KORVANTE looks up businesses of a category in one or more Argentine
cities through the Google Places API, reads their web sites for an e-mail
address, an Instagram handle and a Facebook page, and lists them. From the
list it opens a WhatsApp chat with each one, with a message filled in from
a template, one at a time or in paced batches, and it keeps a log of the
activity with a daily dashboard. The interface is in Spanish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package creates are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The linked libraries come from dpkg-shlibdeps. The rest is what the program loads or starts
# itself: Qt's window-system plugins, libX11 and libXtst for the keystrokes of auto-send
# (dlopen), xdg-open for the browser, the CA certificates for HTTPS, and the fonts of the theme
# and of the emoji in its texts, and libsecret, through which the keyring library reaches the
# Secret Service (dlopen).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libx11-6, libxtst6, libsecret-1-0, xdg-utils, ca-certificates, fonts-roboto-unhinted, fonts-noto-color-emoji")
# Qt's own dialogs in Spanish; a keyring that keeps the API key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring | kwalletmanager")
include(CPack)
