# Read by cpack before it makes the packages. The libraries the program
# opens when a command first needs them (SSH, downloads, the zip reader,
# drawing) are in no NEEDED list, so dpkg-shlibdeps cannot see them in the
# program: it is asked about a probe that calls exactly the functions the
# program takes from them, and its answer joins the console's Depends.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(zb_dir "${CPACK_PACKAGE_DIRECTORY}/lazy-depends")
  file(MAKE_DIRECTORY "${zb_dir}/debian")
  file(TOUCH "${zb_dir}/debian/control")
  execute_process(COMMAND dpkg-shlibdeps -O "-e${CPACK_ZB_LAZY_PROBE}"
                  WORKING_DIRECTORY "${zb_dir}"
                  OUTPUT_VARIABLE zb_out ERROR_VARIABLE zb_err RESULT_VARIABLE zb_failed)
  if(zb_failed OR NOT zb_out MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_ZB_LAZY_PROBE} failed: ${zb_err}")
  endif()
  set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "${CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
endif()
