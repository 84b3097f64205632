# Compiles an IDL file with the architecture's widl into a type library for the platform the
# build targets (win32 or win64), and with HEADERS also into the C header (<name>_h.h) and
# the interface-id file (<name>_i.c); TARGET names a target that makes them.
#
#   pontis_widl(TARGET pontis_typelib IDL Pontis.idl OUTDIR ${GEN} HEADERS)
function(pontis_widl)
  cmake_parse_arguments(W "HEADERS" "TARGET;IDL;OUTDIR" "" ${ARGN})
  get_filename_component(idl ${W_IDL} ABSOLUTE)
  get_filename_component(base ${idl} NAME_WE)
  file(MAKE_DIRECTORY ${W_OUTDIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(flags --win64 -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  else()
    set(flags --win32 -L/usr/lib/i386-linux-gnu/wine/i386-windows)
  endif()
  list(APPEND flags -I/usr/include/wine/wine/windows)
  set(outputs ${W_OUTDIR}/${base}.tlb)
  set(commands COMMAND ${PONTIS_WIDL} ${flags} -t -o ${W_OUTDIR}/${base}.tlb ${idl})
  if(W_HEADERS)
    list(APPEND outputs ${W_OUTDIR}/${base}_h.h ${W_OUTDIR}/${base}_i.c)
    list(APPEND commands COMMAND ${PONTIS_WIDL} ${flags} -h -o ${W_OUTDIR}/${base}_h.h ${idl}
                         COMMAND ${PONTIS_WIDL} ${flags} -u -o ${W_OUTDIR}/${base}_i.c ${idl})
  endif()
  add_custom_command(OUTPUT ${outputs} ${commands} DEPENDS ${idl} COMMENT "widl ${base}.idl" VERBATIM)
  add_custom_target(${W_TARGET} DEPENDS ${outputs})
endfunction()
