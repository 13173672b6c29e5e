# A launcher program: src/main.cpp over the launcher's library, with the
# maker's public key built in from `key_file` (a PEM "PUBLIC KEY" of the
# curve P-256), or without a key when `key_file` is empty. Only the key's
# tiny source differs between two launcher programs.
#
# With CONSOLE (Windows only): the console twin Varnel.com, the same sources
# and resources linked for the console subsystem, which cmd and PowerShell
# wait for; main.cpp tells the launcher so (VARNEL_CONSOLE_TWIN).
function(varnel_launcher target key_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CONSOLE" "" "")
  set(VARNEL_KEY_PEM "")
  set(VARNEL_KEY_SOURCE_NAME "no key")
  if(key_file)
    if(NOT EXISTS "${key_file}")
      message(FATAL_ERROR "the maker's key ${key_file} is not there")
    endif()
    file(READ "${key_file}" VARNEL_KEY_PEM)
    if(NOT VARNEL_KEY_PEM MATCHES "-----BEGIN PUBLIC KEY-----" OR VARNEL_KEY_PEM MATCHES "\\)pem\"")
      message(FATAL_ERROR "${key_file} holds no PEM public key (-----BEGIN PUBLIC KEY-----)")
    endif()
    # The launcher reads only P-256 keys; say so now rather than in every run.
    find_program(VARNEL_OPENSSL openssl)
    if(VARNEL_OPENSSL)
      execute_process(COMMAND ${VARNEL_OPENSSL} pkey -pubin -in "${key_file}" -noout -text
        OUTPUT_VARIABLE key_text ERROR_QUIET RESULT_VARIABLE key_read)
      if(NOT key_read EQUAL 0 OR NOT key_text MATCHES "prime256v1")
        message(FATAL_ERROR "${key_file} is not an ECDSA P-256 public key")
      endif()
    endif()
    set(VARNEL_KEY_SOURCE_NAME "${key_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
  endif()
  set(key_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_maker_key.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/maker_key.cpp.in ${key_source} @ONLY)

  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${key_source})
  target_link_libraries(${target} PRIVATE varnel_core)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/res/varnel.rc)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/res/varnel.rc PROPERTIES
      OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/res/varnel.ico;${CMAKE_SOURCE_DIR}/res/varnel.manifest")
    if(arg_CONSOLE)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME Varnel SUFFIX .com)
      target_compile_definitions(${target} PRIVATE VARNEL_CONSOLE_TWIN)
      target_link_options(${target} PRIVATE -mconsole -municode -Wl,--gc-sections)
      set(unstripped Varnel.unstripped.com)
    else()
      set_target_properties(${target} PROPERTIES OUTPUT_NAME Varnel WIN32_EXECUTABLE ON)
      target_link_options(${target} PRIVATE -mwindows -municode -Wl,--gc-sections)
      set(unstripped Varnel.unstripped.exe)
    endif()
    # GNU ld keeps every function that has unwind data (its PE script keeps
    # all of .pdata), so --gc-sections drops almost nothing there; lld drops
    # the unused template instances of the static libstdc++, about 330 KB.
    # This g++ takes -fuse-ld=lld only with a linker beside its own
    # (x86_64-w64-mingw32-ld.lld), so a specs file names lld in place of
    # collect2 instead.
    find_program(VARNEL_LLD ld.lld)
    if(NOT VARNEL_LLD)
      message(FATAL_ERROR "Varnel.exe links with ld.lld (Debian's lld, which scripts/setup.sh installs)")
    endif()
    set(lld_specs ${CMAKE_BINARY_DIR}/lld.specs)
    file(WRITE ${lld_specs} "*linker:\n${VARNEL_LLD}\n\n")
    target_link_options(${target} PRIVATE -specs=${lld_specs})
    # The program ships without debugging information and symbols (a test
    # holds its size); Varnel.unstripped.exe (.com) beside it keeps them for
    # a debugger.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/${unstripped}
      COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      VERBATIM)
  elseif(arg_CONSOLE)
    message(FATAL_ERROR "the console twin is a Windows program: this build's Varnel.exe is a console program already")
  else()
    # Same file name on both builds, so tests and tools treat them alike.
    set_target_properties(${target} PROPERTIES OUTPUT_NAME Varnel.exe SUFFIX "")
    if(VARNEL_STATIC_LIBS)
      # Less of the linked-in OpenSSL to map and relocate at every start.
      target_link_options(${target} PRIVATE -Wl,--gc-sections)
    endif()
  endif()
endfunction()
