# installer_discovered_test_labels(<target> <label>... [MATCHING <regex>]): gives every test that
# gtest_discover_tests(<target>) finds all the labels, or with MATCHING only the tests whose names
# match (a later call for the same tests replaces what an earlier one gave). gtest_discover_tests
# flattens a list passed in PROPERTIES, so only the first label would survive; this sets them
# after discovery instead.
function(installer_discovered_test_labels target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MATCHING" "")
  set(labels "${ARG_UNPARSED_ARGUMENTS}")
  if(DEFINED ARG_MATCHING)
    string(MD5 suffix "${ARG_MATCHING}")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${suffix}.cmake)
    file(WRITE ${script}
         "foreach(test IN LISTS ${target}_TESTS)\n"
         "  if(test MATCHES [=[${ARG_MATCHING}]=])\n"
         "    set_tests_properties(\${test} PROPERTIES LABELS \"${labels}\")\n"
         "  endif()\n"
         "endforeach()\n")
  else()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${script}
         "if(DEFINED ${target}_TESTS)\n"
         "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
