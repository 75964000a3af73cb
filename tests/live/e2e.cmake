# End-to-end runs of the whole chain over the emulated link: cameras, sender, link emulator,
# receiver, sinks, each in network namespaces of its own run. Need root; skip (and pass) without.
foreach(case unconstrained step_down ecn outage sigterm)
  add_test(NAME e2e_${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_test.sh ${case})
  set_tests_properties(e2e_${case} PROPERTIES
    LABELS live
    TIMEOUT 120
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()

add_test(NAME link_tcp COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/link_tcp_test.sh)
set_tests_properties(link_tcp PROPERTIES LABELS live TIMEOUT 60
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
