# Live tests of brenso_receiver: the test plays the sender from 127.0.0.2 inside a namespace of
# its own per case. Each case skips (and passes) when not run as root.
if(TARGET brenso_receiver)
  foreach(case_name usage keepalive feedback forwarding ce logline foreign idle badinput
      bindfail)
    add_test(NAME receiver_live_${case_name}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/receiver_live.sh $<TARGET_FILE:brenso_receiver> ${case_name})
    set_tests_properties(receiver_live_${case_name} PROPERTIES LABELS live TIMEOUT 30)
  endforeach()
endif()

# End to end with the sender, two emulated cameras and the stream sink (two namespaces).
if(TARGET brenso_sender AND TARGET brenso_receiver AND TARGET camera_emulator AND TARGET stream_sink)
  add_test(NAME receiver_live_end_to_end
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/receiver_e2e.sh $<TARGET_FILE:brenso_sender>
      $<TARGET_FILE:brenso_receiver> $<TARGET_FILE:camera_emulator> $<TARGET_FILE:stream_sink>)
  set_tests_properties(receiver_live_end_to_end PROPERTIES LABELS live TIMEOUT 40)
endif()
