# Installs the build into PREFIX and checks that the programs, their manual
# pages, the example kov.dat, NEWS, the bash completion of every program and
# the protocol decoder are there, and, where sigrok-cli is installed, that it
# finds the decoder in PREFIX as a user's own. Run by CTest with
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
foreach(path share/doc/kovdemo/kov.dat share/doc/kovdemo/NEWS
        share/bash-completion/completions/kovdemo share/bash-completion/completions/kovsim
        share/bash-completion/completions/lptbyte share/bash-completion/completions/lptnorm
        share/bash-completion/completions/kovctl
        share/libsigrokdecode/decoders/kov/__init__.py share/libsigrokdecode/decoders/kov/pd.py)
  if(NOT EXISTS "${PREFIX}/${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()
find_program(SIGROK_CLI sigrok-cli)
if(SIGROK_CLI AND NOT missing)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=SIGROKDECODE_DIR
                          "XDG_DATA_HOME=${PREFIX}/share" "${SIGROK_CLI}" -P kov --show
                  OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
  if(NOT shown MATCHES "ID: kov")
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "sigrok-cli does not find the installed decoder:\n${shown}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
