# installer_discovered_test_labels(<target> <label>...): gives every test that
# gtest_discover_tests(<target>) finds all the labels. gtest_discover_tests flattens a list passed
# in PROPERTIES, so only the first label would survive; this sets them after discovery instead.
function(installer_discovered_test_labels target)
  string(REPLACE ";" "\\;" labels "${ARGN}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
       "if(DEFINED ${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
