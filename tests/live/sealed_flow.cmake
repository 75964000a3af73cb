# The sealed flow under a forged-feedback and spoofed-flood attack, with and without -keyfile, and
# a capture of the link (two namespaces; skips and passes without root). Needs the build with
# libsodium (brenso_keygen).
if(TARGET brenso_sender AND TARGET brenso_receiver AND TARGET camera_emulator
   AND TARGET stream_sink AND TARGET brenso_keygen)
  add_test(NAME sealed_flow_live
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sealed_flow_test.sh $<TARGET_FILE:brenso_sender>
      $<TARGET_FILE:brenso_receiver> $<TARGET_FILE:camera_emulator> $<TARGET_FILE:stream_sink>
      $<TARGET_FILE:brenso_keygen>)
  set_tests_properties(sealed_flow_live PROPERTIES LABELS live TIMEOUT 90)
endif()
