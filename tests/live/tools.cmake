# Live test of the camera emulator and the stream sink together on the loopback interface
# (in a private network namespace when run as root).
if(TARGET camera_emulator AND TARGET stream_sink)
  add_test(NAME tools_live_camera_to_sink
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/tools_live_test.py
            $<TARGET_FILE:camera_emulator> $<TARGET_FILE:stream_sink>)
  set_tests_properties(tools_live_camera_to_sink PROPERTIES LABELS live TIMEOUT 60)
endif()
