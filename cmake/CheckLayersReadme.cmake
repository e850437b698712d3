# cmake -DQDX_SOURCE_DIR=<tree> -P CheckLayersReadme.cmake
# Fails unless README.md shows the layer table exactly as cmake/Layers.cmake
# states it (CheckLayers.cmake with QDX_PRINT prints it).
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} -DQDX_SOURCE_DIR=${QDX_SOURCE_DIR} -DQDX_PRINT=ON
                        -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake
                ERROR_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the layer table cannot be printed")
endif()
string(STRIP "${table}" table)
file(READ ${QDX_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "${table}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show the layer table as cmake/Layers.cmake states it:\n${table}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
list(LENGTH QDX_LAYERS count)
message("README shows the ${count} layers")
