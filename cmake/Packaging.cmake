# What `cmake --install` puts into a prefix (default /usr/local; the Debian package uses /usr),
# and the Debian package made from it with CPack (scripts/package.sh).
#
#   bin/zelmar-zevuruvov
#   share/applications/com.morvalintex.zelmar-zevuruvov.desktop
#   share/icons/hicolor/<size>x<size>/apps/com.morvalintex.zelmar-zevuruvov.png
#   share/metainfo/com.morvalintex.zelmar-zevuruvov.metainfo.xml
#   share/doc/zelmar-zevuruvov/{changelog.gz,copyright,LICENSE.ffmpeg,THIRD-PARTY-NOTICES}
#   share/man/man1/zelmar-zevuruvov.1.gz
#
# ffmpeg is not installed: the app runs the distribution's (/usr/bin/ffmpeg) when none lies
# beside its executable, and the package depends on Debian's.
include(GNUInstallDirs)

set(ZELMAR_PACKAGE_NAME zelmar-zevuruvov)
set(ZELMAR_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS zelmar-zevuruvov RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry names the executable by its full installed path, so that launching from the
# menu does not depend on the session's PATH. The prefix is only known when installing (it may be
# given to `cmake --install --prefix`), so the entry is written then.
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  set(ZELMAR_INSTALL_EXECUTABLE \"\${bindir}/zelmar-zevuruvov\")
  configure_file(\"${ZELMAR_PACKAGING_DIR}/${ZELMAR_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/${ZELMAR_APP_ID}.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/${ZELMAR_APP_ID}.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

# The icon theme tree drawn at build time (cmake/AppIcons.cmake).
install(DIRECTORY ${ZELMAR_ICON_THEME_DIR}/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "*.png")

configure_file(${ZELMAR_PACKAGING_DIR}/${ZELMAR_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/${ZELMAR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZELMAR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The licence texts; the About section points to LICENSE.ffmpeg. The notices of the npm packages
# built into the embedded page are taken from the page's installed packages.
set(ZELMAR_PAGE_NOTICES ${CMAKE_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES)
add_custom_command(
  OUTPUT ${ZELMAR_PAGE_NOTICES}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUTPUT=${ZELMAR_PAGE_NOTICES}
          -P ${CMAKE_SOURCE_DIR}/cmake/PageNotices.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/PageNotices.cmake ${CMAKE_SOURCE_DIR}/ui/package.json
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Collecting the licence notices of the page's packages"
  VERBATIM)
add_custom_target(zelmar_page_notices ALL DEPENDS ${ZELMAR_PAGE_NOTICES})
install(FILES ${ZELMAR_PACKAGING_DIR}/copyright ${ZELMAR_PACKAGING_DIR}/LICENSE.ffmpeg
              ${ZELMAR_PAGE_NOTICES}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZELMAR_PACKAGE_NAME})

# The manual page and the package's changelog, compressed as Debian keeps them: gzip -9 without
# a name or time stamp in the header. The changelog's one entry is this version, dated by
# SOURCE_DATE_EPOCH when it is set, so a rebuild can give the same bytes.
find_program(ZELMAR_GZIP gzip REQUIRED)
set(CPACK_PACKAGE_CONTACT "Morvalintex <support@morvalintex.invalid>")
string(TIMESTAMP ZELMAR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${ZELMAR_PACKAGING_DIR}/${ZELMAR_PACKAGE_NAME}.1
               ${CMAKE_BINARY_DIR}/packaging/${ZELMAR_PACKAGE_NAME}.1 @ONLY)
configure_file(${ZELMAR_PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(ZELMAR_COMPRESSED_DOCS)
foreach(doc ${ZELMAR_PACKAGE_NAME}.1 changelog)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${doc}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND sh -c "${ZELMAR_GZIP} -9nc '${CMAKE_BINARY_DIR}/packaging/${doc}' > '${compressed}'"
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${doc}
    VERBATIM)
  list(APPEND ZELMAR_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(zelmar_compressed_docs ALL DEPENDS ${ZELMAR_COMPRESSED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZELMAR_PACKAGE_NAME}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZELMAR_PACKAGE_NAME})

# The Debian package. The install runs with the configured prefix under a staging DESTDIR, so the
# desktop entry gets the executable's path on the user's machine: configure the packaging build
# with -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZELMAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvalintex")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Record, transcribe and summarize consultations, meetings and dictation")
# Lines of the control file's long description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Zelmar Zevuruvov records a consultation, an online meeting or a dictation,
has the Zelmar Cloud service transcribe it, and has a language model turn the
transcript into a summary in a style the user picks. Settings and history stay
on the computer; the service's credentials are kept in the desktop's Secret
Service keyring.")
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from the executable's own links (dpkg-shlibdeps); ffmpeg is a
# program the app runs, which no link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time, so the shared-library scan does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libcurl4")
# The cloud credentials live in a Secret Service provider: GNOME Keyring, KWallet's daemon or
# KeePassXC's integration. Inter is the first font the page asks for: installed, the window looks
# as designed and its first layout finds the font at once instead of missing each family of the
# list for every size and weight (about 15 ms of the first paint).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin | keepassxc, fonts-inter")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
