# Live test of the camera emulator and the stream sink together on the loopback interface
# (in a private network namespace when run as root).
if(TARGET camera_emulator AND TARGET stream_sink)
  add_test(NAME tools_live_camera_to_sink
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/tools_live_test.py
            $<TARGET_FILE:camera_emulator> $<TARGET_FILE:stream_sink>)
  set_tests_properties(tools_live_camera_to_sink PROPERTIES LABELS live TIMEOUT 60)
endif()

# Real H.264 through an encoder and a decoder: only where the GStreamer build was possible.
if(TARGET video_sink AND TARGET sdp_writer)
  add_test(NAME tools_live_real_video
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/tools_video_live_test.py
            $<TARGET_FILE:camera_emulator> $<TARGET_FILE:video_sink> $<TARGET_FILE:sdp_writer>)
  # 77: the GStreamer plugins the pipelines need are not installed (the test says which).
  set_tests_properties(tools_live_real_video PROPERTIES LABELS live TIMEOUT 60
    SKIP_RETURN_CODE 77)
endif()
