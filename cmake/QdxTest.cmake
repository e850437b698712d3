# qdx_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [WRAPPER program])
# One GoogleTest binary, its cases registered with ctest one by one; WRAPPER
# starts the binary, for its listing and for every case.
function(qdx_add_test)
  cmake_parse_arguments(T "" "NAME;WRAPPER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_WRAPPER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${T_WRAPPER})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${T_LABELS}")
endfunction()
