# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it makes the packages. The libraries the program
# opens when a command first needs them (SSH, downloads, the zip reader,
# drawing) are in no NEEDED list, so dpkg-shlibdeps cannot see them in the
# program: it is asked about a probe that calls exactly the functions the
# program takes from them, and its answer joins the console's Depends. The
# window's module is asked about here too (cmake/packaging.cmake says why).
if(CPACK_GENERATOR STREQUAL "DEB")
  # zb_shlibdeps(<out> <file>): dpkg-shlibdeps' Depends for <file>.
  function(zb_shlibdeps out file)
    set(zb_dir "${CPACK_PACKAGE_DIRECTORY}/lazy-depends")
    file(MAKE_DIRECTORY "${zb_dir}/debian")
    file(TOUCH "${zb_dir}/debian/control")
    execute_process(COMMAND dpkg-shlibdeps -O "-e${file}"
                    WORKING_DIRECTORY "${zb_dir}"
                    OUTPUT_VARIABLE zb_out ERROR_VARIABLE zb_err RESULT_VARIABLE zb_failed)
    if(zb_failed OR NOT zb_out MATCHES "shlibs:Depends=([^\n]+)")
      message(FATAL_ERROR "dpkg-shlibdeps on ${file} failed: ${zb_err}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endfunction()
  zb_shlibdeps(zb_lazy "${CPACK_ZB_LAZY_PROBE}")
  set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "${CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS}, ${zb_lazy}")
  zb_shlibdeps(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${CPACK_ZB_WINDOW_MODULE}")
endif()
