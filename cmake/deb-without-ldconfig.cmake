# A CPack post-build script, run after every generator: makes each Debian
# package again without the postinst and postrm that only call ldconfig. Any
# other line in them stops the build, so that a maintainer script added later
# is never dropped in silence.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# What CPack writes into them, byte for byte.
set(ldconfig_only_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_only_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script IN ITEMS postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text STREQUAL ldconfig_only_${script})
        cmake_path(GET package FILENAME name)
        message(FATAL_ERROR "${name}: its ${script} does more than call ldconfig, so it "
          "is not dropped; cmake/deb-without-ldconfig.cmake must keep it:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
