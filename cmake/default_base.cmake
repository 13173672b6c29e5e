# The launcher's built-in website: the base address used when neither the
# command line, the environment nor install.json names one.

# Sets `error_var` to why `base` cannot be the built-in website, or to ""
# when it can: https, a server name, a path ending with "/", and nothing
# that the launcher's source text or its addresses cannot hold (blanks,
# quotes, backslashes, "?" or "#"). The launcher checks the rest of the
# address at every run, as it does for --base.
function(varnel_default_base_error base error_var)
  if(NOT base MATCHES "^https://")
    set(${error_var} "VARNEL_DEFAULT_BASE ${base} is not https" PARENT_SCOPE)
  elseif(NOT base MATCHES "/$")
    set(${error_var} "VARNEL_DEFAULT_BASE ${base} does not end with \"/\"" PARENT_SCOPE)
  elseif(base MATCHES "[] \t\r\n\"\\\\?#[]")
    set(${error_var} "VARNEL_DEFAULT_BASE ${base} holds a blank, a quote, a backslash, ? or #"
      PARENT_SCOPE)
  elseif(NOT base MATCHES "^https://[^/]+/")
    set(${error_var} "VARNEL_DEFAULT_BASE ${base} names no server" PARENT_SCOPE)
  else()
    set(${error_var} "" PARENT_SCOPE)
  endif()
endfunction()
