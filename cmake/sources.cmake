# The launcher's sources; platform files come as name_${VARNEL_PLATFORM}.cpp.
set(VARNEL_SYS_FACILITIES error os_string console box)

set(VARNEL_CORE_SOURCES
  src/update/unicode.cpp
  src/update/version.cpp
  src/launcher/command_line.cpp
  src/launcher/texts.cpp
  src/launcher/app.cpp
)
foreach(facility IN LISTS VARNEL_SYS_FACILITIES)
  list(APPEND VARNEL_CORE_SOURCES src/sys/${facility}_${VARNEL_PLATFORM}.cpp)
endforeach()
