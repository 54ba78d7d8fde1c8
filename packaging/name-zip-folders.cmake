# Run by CPack once it has made the Windows ZIPs. CPack puts every
# component's files under one top folder, named after the package, so the
# library's ZIP would unpack into the program's folder: each ZIP is packed
# again with its top folder named after the ZIP itself.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${zip}" NAME_WLE)
  if(name STREQUAL CPACK_PACKAGE_FILE_NAME)
    continue()
  endif()
  set(scratch "${CPACK_TEMPORARY_DIRECTORY}/renamed")
  file(REMOVE_RECURSE "${scratch}")
  file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${scratch}")
  file(RENAME "${scratch}/${CPACK_PACKAGE_FILE_NAME}" "${scratch}/${name}")
  file(REMOVE "${zip}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "${name}"
                  WORKING_DIRECTORY "${scratch}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${scratch}")
endforeach()
