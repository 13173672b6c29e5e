# The launcher's sources: every .cpp under src/ except main.cpp and tests.
# Platform files are named name_win32.cpp or name_posix.cpp; only this
# platform's are taken.
file(GLOB_RECURSE VARNEL_CORE_SOURCES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(REMOVE_ITEM VARNEL_CORE_SOURCES src/main.cpp)
list(FILTER VARNEL_CORE_SOURCES EXCLUDE REGEX "_test\\.cpp$")
if(WIN32)
  list(FILTER VARNEL_CORE_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
else()
  list(FILTER VARNEL_CORE_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
endif()
