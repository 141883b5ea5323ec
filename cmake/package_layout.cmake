# Run by CPack in the staged tree before it packs it: the manual page and the
# changelog compressed (gzip -9n, no name or time stamp), as Debian keeps
# them under /usr/share.
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT EXISTS ${stage}/bin/tarvex)
  set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
endif()
file(COPY ${CPACK_TARVEX_CHANGELOG} DESTINATION ${stage}/share/doc/tarvex)
foreach(f ${stage}/share/man/man1/tarvex.1 ${stage}/share/doc/tarvex/changelog)
  execute_process(COMMAND gzip -9nf ${f} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${f} failed")
  endif()
endforeach()
