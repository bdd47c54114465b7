# Installs the build into PREFIX and checks that the programs, their manual
# pages and the example kov.dat are there. Run by CTest with
# -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
set(missing "")
foreach(program kovdemo kovctl kovsim lptbyte lptnorm)
  foreach(path "bin/${program}" "share/man/man1/${program}.1")
    if(NOT EXISTS "${PREFIX}/${path}")
      list(APPEND missing "${path}")
    endif()
  endforeach()
endforeach()
if(NOT EXISTS "${PREFIX}/share/doc/kovdemo/kov.dat")
  list(APPEND missing "share/doc/kovdemo/kov.dat")
endif()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
