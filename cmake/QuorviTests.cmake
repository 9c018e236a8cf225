find_package(GTest REQUIRED)
include(GoogleTest)

# quorvi_add_test(NAME name SOURCES a.cpp ... LIBS quorvi_<module> ... [LABELS ...] [TIMEOUT s] [SERIAL regex])
# LIBS names the module libraries the test needs, so a test builds without the modules it does not use.
# One executable per module; every GoogleTest case becomes a CTest test.
# LABELS: "unit" runs in every build (also under sanitizers), "threads" also under ThreadSanitizer,
# "e2e" only in the main build. SERIAL: the cases whose names match run alone, as a test that
# measures the real clock must (with every core busy, a thread may wake milliseconds late).
function(quorvi_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SERIAL" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE quorvi_test_support GTest::gtest GTest::gmock Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    QUORVI_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORVI_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list values in PROPERTIES (a second label or environment
  # entry would become a property name), so the list-valued properties are set afterwards.
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_props.cmake)
  file(WRITE ${_props}
    "foreach(_t IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${T_LABELS}\"\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;QUORVI_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUORVI_BINARY_DIR=${CMAKE_BINARY_DIR}\")\n"
    "  if(NOT \"${T_SERIAL}\" STREQUAL \"\" AND _t MATCHES \"${T_SERIAL}\")\n"
    "    set_tests_properties(\"\${_t}\" PROPERTIES RUN_SERIAL TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endfunction()

# quorvi_e2e_test(name script timeout [SERIAL]): a Python test of the real program or engine on the
# end-to-end harness (tests/e2e/harness), label "e2e". script is relative to the calling folder; it
# runs in its own folder with the one environment every such test gets. SERIAL: it runs alone.
function(quorvi_e2e_test name script timeout)
  cmake_parse_arguments(E "SERIAL" "" "" ${ARGN})
  get_filename_component(_script ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(_folder ${_script} DIRECTORY)
  add_test(NAME ${name} COMMAND /usr/bin/python3 -B ${_script} -v WORKING_DIRECTORY ${_folder})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${timeout}
    ENVIRONMENT "QUORVI_BINARY_DIR=${CMAKE_BINARY_DIR};QUORVI_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
  if(E_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
