# The configure check of VARNEL_DEFAULT_BASE, case by case: cmake -P.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/default_base.cmake")

function(expect base expected)
  varnel_default_base_error("${base}" error)
  if(NOT error STREQUAL expected)
    message(SEND_ERROR "VARNEL_DEFAULT_BASE=${base}\n  said: ${error}\n  want: ${expected}")
  endif()
endfunction()

expect("https://download.varnel.example/downloads/" "")
expect("https://download.varnel.example/" "")
expect("https://cdn.example:8443/games/varnel/" "")
expect("http://download.varnel.example/downloads/"
  "VARNEL_DEFAULT_BASE http://download.varnel.example/downloads/ is not https")
expect("HTTPS://download.varnel.example/"
  "VARNEL_DEFAULT_BASE HTTPS://download.varnel.example/ is not https")
expect("download.varnel.example/downloads/"
  "VARNEL_DEFAULT_BASE download.varnel.example/downloads/ is not https")
expect("https://download.varnel.example/downloads"
  "VARNEL_DEFAULT_BASE https://download.varnel.example/downloads does not end with \"/\"")
expect("https://download.varnel.example"
  "VARNEL_DEFAULT_BASE https://download.varnel.example does not end with \"/\"")
expect("https:///downloads/" "VARNEL_DEFAULT_BASE https:///downloads/ names no server")
foreach(bad "https://a.example/x y/" "https://a.example/\"/" "https://a.example/a\\b/"
            "https://a.example/?x=/" "https://a.example/#x/")
  expect("${bad}" "VARNEL_DEFAULT_BASE ${bad} holds a blank, a quote, a backslash, ? or #")
endforeach()
