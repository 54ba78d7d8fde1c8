# Installs the program with its licence, and packages it: for Windows a ZIP
# of the program, a short text for its users and the licence; elsewhere the
# program, its manual page, its history and its licence, and a Debian
# package of them, jumble, beside libjumble-dev, the library for C++
# developers with the same history and licence (the library's own install
# rules stand with it in CMakeLists.txt, in the component "development").
include(GNUInstallDirs)

set(JUMBLE_PACKAGE_MAINTAINER "jumble developers <jumble@example.org>" CACHE STRING
    "Maintainer of the Debian package, as a name and a mail address in angle brackets")

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS jumble RUNTIME DESTINATION . COMPONENT program)
  # The text for Windows users with CR LF line ends, as LICENSE.txt has.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION . COMPONENT program)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT program)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT development)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # A ZIP each: the program for its users, and the library for C++
  # developers, who are not the same people.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL program development)
  set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_ARCHIVE_DEVELOPMENT_FILE_NAME ${PROJECT_NAME}-dev-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/name-zip-folders.cmake)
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

  install(TARGETS jumble RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${packaging}/compressed/jumble.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES ${packaging}/copyright ${packaging}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT program)
  install(FILES ${packaging}/copyright ${packaging}/compressed/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libjumble-dev COMPONENT development)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME jumble)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION text)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt CPACK_DEBIAN_PROGRAM_DESCRIPTION)
  string(PREPEND CPACK_DEBIAN_PROGRAM_DESCRIPTION "${PROJECT_DESCRIPTION}\n")
  # Each package's description starts with its own synopsis. CPack puts
  # the project's summary before every one of them, unless the summary is
  # CPack's own default.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libjumble-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/description-dev.txt CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION)
  string(PREPEND CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C++ library that jumbles the words of a text as jumble does\n")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JUMBLE_PACKAGE_MAINTAINER}")
  # Debian's name for the architecture the program is built for.
  if(JUMBLE_ARCHITECTURE STREQUAL x86_64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(JUMBLE_ARCHITECTURE STREQUAL aarch64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # libstdc++ and libgcc are linked into the program.
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6")
  else()
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_PACKAGE_CONTACT "${JUMBLE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
include(CPack)
