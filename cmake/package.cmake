# Release packages through CPack: a .deb on Linux, a .zip of the two
# executables on Windows. `make package` (scripts/package.sh) configures the
# builds for them and runs cpack.
set(CPACK_PACKAGE_NAME unvarch)
set(CPACK_PACKAGE_VENDOR "unvarch developers")
set(CPACK_PACKAGE_CONTACT "unvarch developers <dev@unvarch.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and extract VArchive archives")
set(CPACK_PACKAGE_DESCRIPTION "\
vxstore reads archives in the VArchive format. It lists an archive's
entries with totals, or extracts all of them below a directory:
directories, regular files with their permission bits and modification
time, and symbolic links. Entries that would land outside the destination
are skipped. It never writes archives.")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME unvarch-${PROJECT_VERSION}-windows-x86_64)
  # cpack packs what `make windows` built; it need not build the tests too.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

  # The executables carry lz4, ISA-L, utf8proc, GCC's and the MinGW-w64
  # runtime inside: doc/copyright has the notices of the first four, and the
  # MinGW-w64 runtime's come from Debian's copyright files of its packages.
  set(notices ${CMAKE_BINARY_DIR}/COPYRIGHT.txt)
  file(READ ${CMAKE_SOURCE_DIR}/doc/copyright text)
  file(WRITE ${notices} "${text}")
  foreach(pkg mingw-w64-x86-64-dev gcc-mingw-w64-base)
    set(f /usr/share/doc/${pkg}/copyright)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} not found: scripts/deps.sh windows installs ${pkg}")
    endif()
    file(READ ${f} text)
    file(APPEND ${notices} "\n\n==== ${pkg} (linked into the executables) ====\n\n${text}")
  endforeach()
  # Texts for Windows users, with Windows line ends: the README says how
  # to run the program, not how to build it.
  set(readme ${CMAKE_BINARY_DIR}/README.txt)
  file(READ ${CMAKE_SOURCE_DIR}/doc/README-windows.txt text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${readme} "${text}")
  file(READ ${notices} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${notices} "${text}")
  install(FILES ${notices} ${readme} DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES /usr/share/common-licenses/GPL-3 DESTINATION . RENAME GPL-3.txt)
  # The runtime library exception, as Debian's libstdc++6 states it.
  file(READ /usr/share/doc/libstdc++6/copyright text)
  string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\\." exception "${text}")
  if(NOT exception)
    message(FATAL_ERROR "no GCC Runtime Library Exception in /usr/share/doc/libstdc++6/copyright")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/GCC-exception-3.1.txt "${exception}\n")
  install(FILES ${CMAKE_BINARY_DIR}/GCC-exception-3.1.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps turns the libraries the binary links into Depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
  # Debian's own files: the copyright and a native package's changelog.
  if(UNVARCH_DEBIAN_LAYOUT)
    install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # A native package's changelog, one entry for the version. Its date is
    # SOURCE_DATE_EPOCH's when set (scripts/package.sh sets the last commit's).
    string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(changelog ${CMAKE_BINARY_DIR}/debian/changelog)
    file(WRITE ${changelog} "\
unvarch (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: lists and extracts VArchive archives.

 -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}
")
    add_custom_command(OUTPUT ${changelog}.gz
      COMMAND gzip -9n -c ${changelog} > ${changelog}.gz
      DEPENDS ${changelog}
      COMMENT "Compressing the changelog")
    add_custom_target(deb_changelog ALL DEPENDS ${changelog}.gz)
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

include(CPack)
