# Live tests of brenso_receiver: the test plays the sender from 127.0.0.2 inside a namespace of
# its own per case. Each case skips (and passes) when not run as root.
if(TARGET brenso_receiver)
  foreach(case_name usage keepalive feedback forwarding ce logline foreign idle badinput)
    add_test(NAME receiver_live_${case_name}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/receiver_live.sh $<TARGET_FILE:brenso_receiver> ${case_name})
    set_tests_properties(receiver_live_${case_name} PROPERTIES LABELS live TIMEOUT 30)
  endforeach()
endif()
