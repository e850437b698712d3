# cmake -DQDX_SOURCE_DIR=<tree> -P CheckCoreIncludes.cmake
# Fails when a file of the portable core includes a platform header or the
# window side it must not see. The core is the update engine, the device
# binding (not its loaders in device/posix and device/win32), the window logic
# with the console front end, the update record, and the portable platform
# headers. It builds for every target unchanged: no <windows.h>, no curses, no
# <dlfcn.h>, nothing from ui/win32 or ui/terminal; update/ and device/ include
# nothing from ui/ at all (the window side uses the engine, never the other
# way round).
if(NOT QDX_SOURCE_DIR)
  message(FATAL_ERROR "QDX_SOURCE_DIR is not set")
endif()

set(sources "")
macro(core_sources)
  foreach(dir IN ITEMS ${ARGN})
    file(GLOB_RECURSE found ${QDX_SOURCE_DIR}/${dir}/*.h ${QDX_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
endmacro()
core_sources(update device ui record)
file(GLOB portable_headers ${QDX_SOURCE_DIR}/platform/*.h)
list(APPEND sources ${portable_headers})
# The loaders and the window realizations are the platform side.
list(FILTER sources EXCLUDE REGEX "/(device/posix|device/win32|ui/win32|ui/terminal)/")
list(REMOVE_DUPLICATES sources)

set(include "^[ \t]*#[ \t]*include[ \t]*[\"<]")
set(platform_only "${include}([Ww][Ii][Nn][Dd][Oo][Ww][Ss]\\.h|[a-z]*curses[a-z]*[/.]|dlfcn\\.h|ui/win32/|ui/terminal/)")
set(window_side "${include}ui/")

set(bad "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH rel ${QDX_SOURCE_DIR} ${file})
  file(STRINGS ${file} lines REGEX "${platform_only}")
  if(rel MATCHES "^(update|device)/")
    file(STRINGS ${file} engine_lines REGEX "${window_side}")
    list(APPEND lines ${engine_lines})
    list(REMOVE_DUPLICATES lines)
  endif()
  foreach(line IN LISTS lines)
    string(APPEND bad "  ${rel}: ${line}\n")
  endforeach()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no core files found under ${QDX_SOURCE_DIR}")
endif()
if(bad)
  message(FATAL_ERROR "the core includes a platform header or the window side:\n${bad}")
endif()
message("core includes checked: ${count} files")
