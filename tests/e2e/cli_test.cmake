# Runs the launcher with command lines it must answer without touching any
# folder: the version line, and rejections with their message and the usage.
file(READ "${USAGE_FILE}" usage)
# The usage names the built-in website, which the build may change.
string(REPLACE "https://download.varnel.example/downloads/" "${DEFAULT_BASE}" usage "${usage}")
set(failures 0)

function(expect_run expected_rc expected_out)
  execute_process(COMMAND ${EMULATOR} "${LAUNCHER}" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL expected_rc OR NOT out STREQUAL expected_out OR NOT err STREQUAL "")
    message(SEND_ERROR "Varnel.exe ${ARGN}\n  exit ${rc}, want ${expected_rc}\n"
      "  stdout:\n${out}\n  want:\n${expected_out}\n  stderr:\n${err}")
  endif()
endfunction()

function(expect_rejected error)
  expect_run(1 "Varnel.exe: ${error}\n\n${usage}\n" ${ARGN})
endfunction()

expect_run(0 "Varnel.exe 1.0.14\n" --version)
expect_run(0 "Varnel.exe 1.0.14\n" --quiet --version --root somewhere)
expect_run(0 "${usage}\n" --help)
expect_run(0 "${usage}\n" --help --quiet --update)
expect_rejected("unknown argument --bogus" --bogus)
expect_rejected("unknown argument --bogus" --version --bogus)
expect_rejected("unknown argument --Quiet" --Quiet)
expect_rejected("--root needs a value" --root)
expect_rejected("--after-pid 0 is no process id" --update --after-pid 0)
expect_rejected("--after-pid and --expect go with --update" --after-pid 17)
expect_rejected("--expect 1.x is no version" --update --expect 1.x)
expect_rejected("--update, --rollback and --uninstall go one at a time" --update --rollback)
expect_rejected("--plate-shot and --plate-state go together" --plate-shot x.bmp --plate-scale 2)
expect_rejected("--plate-state Offline is none of installing, updating, checking, starting, rolled-back, offline"
  --plate-shot x.bmp --plate-state Offline)
expect_rejected("--plate-scale 4.01 is no scale from 0.5 to 4"
  --plate-shot x.bmp --plate-state offline --plate-scale 4.01)
# Arguments after -- belong to the game; only the part before is quiet.
expect_rejected("unknown argument --bogus" --quiet --bogus -- --also-bogus)

# --plate-shot draws without a window or a display: a picture written prints
# nothing; a file that cannot be written prints why and leaves nothing behind.
set(shots "${CMAKE_CURRENT_BINARY_DIR}/plate-shots")
file(REMOVE_RECURSE "${shots}")
file(MAKE_DIRECTORY "${shots}")

function(run_shot file)
  execute_process(COMMAND ${EMULATOR} "${LAUNCHER}" --plate-shot "${file}" ${ARGN}
    WORKING_DIRECTORY "${shots}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(rc "${rc}" PARENT_SCOPE)
endfunction()

run_shot(installing.bmp --plate-state installing)
file(SIZE "${shots}/installing.bmp" size)
if(NOT rc STREQUAL "0" OR NOT out STREQUAL "" OR NOT err STREQUAL "" OR NOT size EQUAL 299574)
  message(SEND_ERROR "--plate-shot installing.bmp: exit ${rc}, ${size} bytes\n${out}${err}")
endif()

foreach(file "missing/shot.bmp" "")
  run_shot("${file}" --plate-state offline --plate-scale 2)
  string(REPLACE "." "\\." pattern "${file}")
  if(NOT rc STREQUAL "1" OR NOT err STREQUAL ""
     OR NOT out MATCHES "^the plate could not be drawn into ${pattern}: [^\n]+ \\(os error [0-9]+\\)\n$")
    message(SEND_ERROR "--plate-shot \"${file}\": exit ${rc}, want 1\n  stdout:\n${out}\n  stderr:\n${err}")
  endif()
endforeach()
file(GLOB left RELATIVE "${shots}" "${shots}/*")
if(NOT left STREQUAL "installing.bmp")
  message(SEND_ERROR "refused shots left files behind: ${left}")
endif()

# The console twin runs as --quiet does without being told: what window mode
# would ask in a box (may the default folder be removed?) is refused on
# standard output, and its code is the launcher's.
if(CONSOLE_TWIN)
  expect_rejected("--uninstall --quiet removes only a folder given with --root" --uninstall)
endif()
