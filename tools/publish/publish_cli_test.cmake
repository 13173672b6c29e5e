# Runs the publish program as a maker would: its usage, a rejected command
# line, a refused build, and one build published and published again.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/build/bin")
file(WRITE "${WORK}/build/bin/Game.exe" "the game")
file(WRITE "${WORK}/build/data.pak" "the data")

function(publish expected_rc)
  execute_process(COMMAND ${EMULATOR} "${PUBLISH}" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL expected_rc)
    message(SEND_ERROR "publish ${ARGN}\n  exit ${rc}, want ${expected_rc}\n"
      "  stdout:\n${out}\n  stderr:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect what text pattern)
  if(NOT text MATCHES "${pattern}")
    message(SEND_ERROR "${what} does not match ${pattern}:\n${text}")
  endif()
endfunction()

publish(0 --help)
expect("--help stdout" "${out}" "^publish BUILD_FOLDER OUTPUT_FOLDER --version V")
expect("--help stderr" "${err}" "^$")

publish(1 "${WORK}/build" "${WORK}/site" --version 1.2 --build b1 --game bin/Game.exe --number x)
expect("bad --number" "${err}"
  "^publish: --number: \"x\" is not a number from 0 to 4294967295\n\npublish BUILD_FOLDER")

publish(1 "${WORK}/build" "${WORK}/site" --version 1.2 --build b1 --game data.pak)
expect("a game that is no .exe" "${err}"
  "^publish: the launcher would refuse this build: the game \"data.pak\" is not an .exe\n$")
if(EXISTS "${WORK}/site")
  message(SEND_ERROR "a refused build wrote ${WORK}/site")
endif()

publish(0 "${WORK}/build" "${WORK}/site" --version 1.2 --build b1 --game bin/Game.exe)
expect("publish stdout" "${out}" "^published 1.2-b1 into .*: 2 files in 2 objects \\(2 packed now, 0 there already\\)\n$")
file(READ "${WORK}/site/game/manifest.json" first)
publish(0 "${WORK}/build" "${WORK}/site" --version 1.2 --build b1 --game bin/Game.exe)
expect("second publish stdout" "${out}" "\\(0 packed now, 2 there already\\)\n$")
file(READ "${WORK}/site/game/manifest.json" second)
if(NOT first STREQUAL second)
  message(SEND_ERROR "publishing again changed the manifest:\n${first}\n${second}")
endif()

# Format 2: the big file also as chunks and a chunk list, listed by a dry run.
string(REPEAT "level data that repeats " 50000 big)
file(WRITE "${WORK}/build/big.pak" "${big}")
publish(0 "${WORK}/build" "${WORK}/site" --version 1.3 --build b1 --game bin/Game.exe --format 2 --dry-run)
expect("format 2 dry run" "${out}"
  "\n  new chunk list: game/objects/[0-9a-f]+\\.bin \\([0-9]+ bytes, big\\.pak\\)\n  new chunks of big\\.pak: [0-9]+ \\([0-9]+ bytes\\)\n")
publish(0 "${WORK}/build" "${WORK}/site" --version 1.3 --build b1 --game bin/Game.exe --format 2)
expect("format 2 publish" "${out}"
  "^published 1.3-b1 into .*: 3 files in 3 objects \\(1 packed now, 2 there already\\); 1 chunk list and [0-9]+ chunks \\([0-9]+ packed now, 0 there already\\)\n$")
file(READ "${WORK}/site/game/manifest.json" third)
expect("format 2 manifest" "${third}" "\"format\": 2,.*\"chunks\": {")

# A big build in format 2: its file list in pages, counted by a dry run.
foreach(i RANGE 1 1600)
  math(EXPR content "${i} % 16")
  file(WRITE "${WORK}/build/many/file${i}.dat" "${content}")
endforeach()
publish(0 "${WORK}/build" "${WORK}/site" --version 1.4 --build b1 --game bin/Game.exe --format 2 --dry-run)
expect("paged dry run" "${out}"
  "\n  new page: game/objects/[0-9a-f]+\\.bin \\([0-9]+ bytes, page 1\\)\n.*; the file list in [2-9] pages, [2-9] new \\([0-9]+ bytes\\)\n$")
publish(0 "${WORK}/build" "${WORK}/site" --version 1.4 --build b1 --game bin/Game.exe --format 2)
expect("paged publish" "${out}" "; the file list in [2-9] pages \\([2-9] packed now, 0 there already\\)\n$")
file(READ "${WORK}/site/game/manifest.json" fourth)
expect("paged manifest" "${fourth}" "\"pages\": \\[.*\"files\": \\[\\]")
file(REMOVE_RECURSE "${WORK}")
