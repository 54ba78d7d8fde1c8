# Installs the program with its licence, and packages it: for Windows a ZIP
# of the program, a short text for its users and the licence; elsewhere the
# program, its manual page, its history and its licence, and a Debian
# package of them.
include(GNUInstallDirs)

set(JUMBLE_PACKAGE_MAINTAINER "jumble developers <jumble@example.org>" CACHE STRING
    "Maintainer of the Debian package, as a name and a mail address in angle brackets")

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS jumble RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  # Debian's copyright file, in its machine-readable form, with the holder
  # and the terms taken from LICENSE; a blank line of the terms becomes " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE ".*Copyright \\(c\\) ([^\n]+).*" "\\1" copyright "${licence}")
  string(FIND "${licence}" "Permission is hereby granted" terms_start)
  string(SUBSTRING "${licence}" ${terms_start} -1 licence_text)
  string(STRIP "${licence_text}" licence_text)
  string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\n " licence_text " ${licence_text}")
  set(packaging ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${packaging}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${packaging}/changelog @ONLY)

  # Debian ships manual pages and changelogs compressed with gzip -9n: no
  # name and no time stamp in the header, so the package is reproducible.
  find_program(GZIP gzip REQUIRED)
  set(compressed)
  foreach(source ${PROJECT_SOURCE_DIR}/man/jumble.1 ${packaging}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${packaging}/compressed/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${packaging}/compressed/${name}
      COMMAND ${GZIP} -9nf ${packaging}/compressed/${name}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND compressed ${packaging}/compressed/${name}.gz)
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS ${compressed})

  install(TARGETS jumble RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging}/compressed/jumble.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/copyright ${packaging}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JUMBLE_PACKAGE_MAINTAINER}")
  # Debian's name for the processor the program is built for, which for a
  # cross build is not the one that builds it.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_PACKAGE_CONTACT "${JUMBLE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
include(CPack)
