# Real H.264 over the emulated link: one encoding camera, the whole chain, a decoding sink, and a
# capacity drop halfway. Needs root (skips and passes without). Registered in every build, so
# that a build without GStreamer reports it as skipped instead of leaving it out unseen.
add_test(NAME video_e2e_capacity_drop
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/video_e2e_test.sh)
# 77: no GStreamer build, or the GStreamer plugins the pipelines need are missing (it says which).
set_tests_properties(video_e2e_capacity_drop PROPERTIES
  LABELS live
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
