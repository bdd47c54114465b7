# Installs the build into PREFIX and checks that the programs, their manual
# pages, the example kov.dat, NEWS and the bash completion are there. Run
# by CTest with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
set(missing "")
foreach(program kovdemo kovsim lptbyte lptnorm)
  foreach(path "bin/${program}" "share/man/man1/${program}.1")
    if(NOT EXISTS "${PREFIX}/${path}")
      list(APPEND missing "${path}")
    endif()
  endforeach()
endforeach()
foreach(path share/doc/kovdemo/kov.dat share/doc/kovdemo/NEWS
        share/bash-completion/completions/kovdemo share/bash-completion/completions/kovsim
        share/bash-completion/completions/lptbyte share/bash-completion/completions/lptnorm)
  if(NOT EXISTS "${PREFIX}/${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
